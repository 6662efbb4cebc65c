// The camserial tool on Linux: virtual cameras on Unix sockets, then the V4L2 capture nodes;
// the kit's udev rule as the remedy for a node this account may not open.
#include "platform.h"

const char kDeviceHelp[] =
    "Environment: CAMSERIAL_VIRTUAL_CAMERAS names a folder of virtual cameras (*.sock), which\n"
    "are examined before the V4L2 devices.\n";

const char kAccessHint[] =
    "The kit's udev rule (lib/udev/rules.d/70-orvik-camera.rules under its prefix, copied to\n"
    "/etc/udev/rules.d) gives the logged-in user access to the camera.";
