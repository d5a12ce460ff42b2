#include "listing.h"
#include "pm_frame.h"

// This build was made without nlohmann-json.
std::string listing_line(const picture_listing&) {
  pm_error("this facegray was built without the listing (nlohmann-json)");
}
