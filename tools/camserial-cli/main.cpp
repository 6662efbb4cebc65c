// camserial: prints the document camera's serial number.

#include "camserial.h"

#include <cstdio>

int main()
{
	char serial[64];
	if (GetSN(serial, sizeof serial) != 1) {
		std::fflush(stdout);
		std::fputs("no camera found\n", stderr);
		return 1;
	}
	std::printf("%s\n", serial);
	return 0;
}
