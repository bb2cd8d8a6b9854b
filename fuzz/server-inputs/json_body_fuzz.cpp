// Any bytes as the JSON body of a request through the validated-body extractor, into
// three of the server's real forms: a block version and a note version (the two halves
// of a note save) and a publication. The first byte picks the form. The extractor must
// answer the record or the E400 envelope, never crash, hang, throw or answer anything
// else; a record it hands over satisfies its form's rules.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "kit/response.hpp"
#include "kit/validate.hpp"
#include "note-app/note/block/block.hpp"
#include "note-app/note/doc.hpp"
#include "note-app/publish/publish.hpp"
#include "web/router.hpp"
#include "web/testing.hpp"

namespace {

namespace v = tpls::validate;
using roro_vor::note::block::block::BlockItem;
using roro_vor::note::doc::DocAddForm;
using roro_vor::publish::publish::UpdateForm2;

[[noreturn]] void fault(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

// A handed-over record passes its own rules again: the extractor checked what it read.
template <class T>
web::asio::awaitable<tpls::response::ApiReply<std::string>> accept(v::ValidatedJsonBody<T> form) {
  if (auto errors = T::schema().validate(*form); !errors.empty()) {
    fault("a record broke its rules after the check", std::to_string(errors.size()));
  }
  co_return tpls::response::RespBody<std::string>{"taken"};
}

const web::Service& service() {
  static const web::Service s = [] {
    web::Router router;
    router.post("/block", web::handler(&accept<BlockItem>))
        .post("/doc", web::handler(&accept<DocAddForm>))
        .post("/publish", web::handler(&accept<UpdateForm2>));
    auto built = std::move(router).into_service();
    if (!built.ok()) fault("router", built.error().one_line());
    return std::move(built).value();
  }();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kPaths[] = {"/block", "/doc", "/publish"};
  const char* path = kPaths[data[0] % 3];
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  web::Headers headers;
  headers.set("Content-Type", "application/json");
  web::Response res =
      web::testing::serve(service(), web::testing::make_request("POST", path, headers), body);
  if (res.status() != 200) fault("status", std::to_string(res.status()));
  auto reply = nlohmann::json::parse(res.body(), nullptr, false);
  const std::string text(res.body());
  if (reply.is_discarded() || !reply.is_object()) fault("reply is no JSON object", text);
  const auto code = reply.value("code", std::string());
  if (code == "ok") {
    if (reply.value("body", std::string()) != "taken") fault("ok without the handler", text);
  } else if (code != "E400") {
    fault("neither taken nor refused", text);
  }
  return 0;
}
