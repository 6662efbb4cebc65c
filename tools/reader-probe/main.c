/* reader-probe PORT: one status exchange with the reader on PORT through libidreader. */
#include <idreader.h>

#include <stdio.h>
#include <stdlib.h>

static const char* Meaning(int code)
{
	switch (code) {
	case 0x90: return "success";
	case 1: return "the port cannot be opened or is not open";
	case 2: return "no answer from the reader in time";
	case 3: return "the answer was damaged (wrong check byte)";
	case 4: return "no reader is recorded for this USB slot";
	case 6: return "the reader recorded for this USB slot is not usable";
	case 0x60: return "the module's self-test failed";
	default: return "a status of the module";
	}
}

static const char* Name(int port, char* buffer, size_t size)
{
	if (port >= 1 && port <= 16)
		snprintf(buffer, size, "COM%d", port);
	else if (port >= 1001 && port <= 1016)
		snprintf(buffer, size, "USB reader slot %d", port - 1000);
	else
		snprintf(buffer, size, "port %d", port);
	return buffer;
}

int main(int argc, char** argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: reader-probe PORT   (1-16 for COM1-COM16, 1001-1016 for USB slots)\n");
		return 2;
	}
	const int port = atoi(argv[1]);
	char name[40];
	Name(port, name, sizeof name);

	const int opened = SDT_OpenPort(port);
	if (opened != 0x90) {
		printf("Could not open %s: SDT_OpenPort returned %d (%s).\n", name, opened, Meaning(opened));
		return 1;
	}
	printf("Opened %s.\n", name);

	const int status = SDT_GetSAMStatus(port, 0);
	if (status == 0x90)
		printf("Asked the reader's security module for its status: it answered 0x90, ready.\n");
	else
		printf("Asked the reader's security module for its status: result 0x%02X (%s).\n", (unsigned)status, Meaning(status));

	SDT_ClosePort(port);
	printf("Closed %s.\n", name);
	return status == 0x90 ? 0 : 1;
}
