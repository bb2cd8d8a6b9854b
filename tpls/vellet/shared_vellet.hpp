#pragma once
// A template set shared across the process and replaced while renders run.

#include <memory>

#include "base/embed.hpp"
#include "base/error.hpp"
#include "base/slot.hpp"
#include "template-engine/registry.hpp"

namespace tpls::text {
class LoadTpls;
}  // namespace tpls::text

namespace tpls::vellet {

// A handle to a slot holding nothing or one template set. Copies share the slot, so a
// set put in through one copy is seen through all. Reads never block: a reader keeps
// the set it took, whatever replaces it meanwhile, and the old set is freed when its
// last reader lets it go.
class SharedVellet {
 public:
  // A new handle with an empty slot.
  SharedVellet();

  // Puts `set` into the slot, replacing what was there.
  void init(::vellet::Vellet set);

  // The set in the slot now, or "templates not initialize" while the slot is empty.
  base::Result<std::shared_ptr<const ::vellet::Vellet>> try_vellet() const;

  // A new handle holding what `loader` loads with no asset set, or the loader's error.
  static base::Result<SharedVellet> create_from_loader(const text::LoadTpls& loader);
  // The same with `assets` as the asset set.
  static base::Result<SharedVellet> create_from_loader_with_assets(
      const text::LoadTpls& loader, const base::embed::Embed& assets);

 private:
  std::shared_ptr<base::Slot<::vellet::Vellet>> slot_;
};

}  // namespace tpls::vellet
