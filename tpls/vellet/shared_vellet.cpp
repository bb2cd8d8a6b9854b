/*
 * Keeps a template set in a slot that copies of a handle share. Both factories call init only once
 * the loader has succeeded, so a failed load returns its error and no handle.
 */
#include "tpls/vellet/shared_vellet.hpp"

#include "tpls/text/load.hpp"

namespace tpls::vellet {

// The slot object exists from the start, so only its content can be null.
SharedVellet::SharedVellet() : slot_(std::make_shared<base::Slot<::vellet::Vellet>>()) {}

void SharedVellet::init(::vellet::Vellet set) {
  slot_->store(std::make_shared<const ::vellet::Vellet>(std::move(set)));
}

base::Result<std::shared_ptr<const ::vellet::Vellet>> SharedVellet::try_vellet() const {
  auto current = slot_->load();
  if (!current) return base::Error("templates not initialize");
  return current;
}

base::Result<SharedVellet> SharedVellet::create_from_loader(const text::LoadTpls& loader) {
  SharedVellet shared;
  shared.init(KIV_TRY(loader.load_with_assets(nullptr)));
  return shared;
}

base::Result<SharedVellet> SharedVellet::create_from_loader_with_assets(
    const text::LoadTpls& loader, const base::embed::Embed& assets) {
  SharedVellet shared;
  shared.init(KIV_TRY(loader.load_with_assets(&assets)));
  return shared;
}

}  // namespace tpls::vellet
