#pragma once

// `camserial --list`: every video-input device the library's discovery sees, in its order, with
// the verdict it reaches on each.

#include "camserial.h"

#include <string>
#include <vector>

// The library's listing, whole however many devices there are. False when the devices cannot
// be listed.
bool ListCameras(std::vector<camserial_camera>& cameras);

// Text with control characters and bytes outside printable ASCII shown as \xNN, and a
// backslash as it is, so a device's text cannot move the terminal's cursor or colours.
std::string Escape(const std::string& text);
