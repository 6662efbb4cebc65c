// The camserial tool on Windows: virtual cameras over loopback TCP, then DirectShow's
// video-input devices.
#include "platform.h"

const char kDeviceHelp[] =
    "Environment: CAMSERIAL_VIRTUAL_CAMERAS names a folder of virtual cameras (*.tcp, each\n"
    "holding a loopback port), which are examined before the DirectShow video-input devices.\n";

const char kAccessHint[] = "";
