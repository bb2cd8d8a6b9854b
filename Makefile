# make run  - install what running needs, build, start the server on its defaults
# make test - install what the tests need too, build with sanitizers, run every test;
#             then the concurrency tests again, built alone under ThreadSanitizer
JOBS ?= $(shell nproc)
DEBUG_DIR := build/debug
TSAN_DIR := build/tsan
RELEASE_DIR := build/release

.PHONY: run test build-debug build-tsan build-release bench clean

run:
	bash scripts/install-deps.sh run
	$(MAKE) build-release
	./$(RELEASE_DIR)/note-app/note-app httpd

test:
	bash scripts/install-deps.sh test
	$(MAKE) build-debug
	$(MAKE) build-tsan
	bash scripts/run-tests.sh $(DEBUG_DIR) $(TSAN_DIR)

build-release:
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j$(JOBS) --target note-app

build-debug:
	cmake -S . -B $(DEBUG_DIR) -DCMAKE_BUILD_TYPE=Debug -DKIV_WERROR=ON -DKIV_SANITIZE=ON
	cmake --build $(DEBUG_DIR) -j$(JOBS)

# Only the binaries of the tests labelled "concurrency" (see the top CMakeLists.txt).
build-tsan:
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DKIV_WERROR=ON -DKIV_TSAN=ON
	cmake --build $(TSAN_DIR) -j$(JOBS) --target concurrency_tests

bench:
	bash scripts/install-deps.sh test
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_TESTS=OFF -DKIV_BENCH=ON
	cmake --build build/bench -j$(JOBS)

clean:
	rm -rf build
