#include "camera_list.h"

#include <cstdio>

std::string Escape(const std::string& text)
{
	std::string out;
	for (char c : text) {
		const auto byte = static_cast<unsigned char>(c);
		if (byte < 0x20 || byte >= 0x7F) {
			char escaped[8];
			std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
			out += escaped;
		} else {
			out += c;
		}
	}
	return out;
}

bool ListCameras(std::vector<camserial_camera>& cameras)
{
	int count = camserial_list_cameras(nullptr, 0);
	// A device may appear between the count and the fill: then ask again with the larger
	// count, a few times, and at worst show the first ones.
	for (int attempt = 0; attempt < 3 && count >= 0; ++attempt) {
		cameras.resize(static_cast<size_t>(count));
		const int present = camserial_list_cameras(cameras.data(), count);
		if (present >= 0 && present <= count)
			cameras.resize(static_cast<size_t>(present));
		if (present <= count || attempt == 2)
			return present >= 0;
		count = present;
	}
	return false;
}
