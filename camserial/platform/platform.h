#pragma once
// What GetSN runs on: chosen by the library's platform file.

#include "registers/get_sn.h"

namespace camserial {

GetSnPlatform PlatformGetSn();
// The devices as the listing walks them: GetSN's, and on systems where a device may be closed
// to this account, those too, so the listing can say why they are passed over.
DeviceEnumeratorFactory PlatformListingDevices();

} // namespace camserial
