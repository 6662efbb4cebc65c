/* reader-probe PORT: one status exchange with the reader on PORT through libidreader. */
#include <idreader.h>

#include <stdio.h>
#include <stdlib.h>

/* The label goes into the caller's buffer, and that same pointer is returned. For a USB port the
   offset of slot 0 is taken off, so 1003 reads "USB reader slot 3". */
static const char* Name(int port, char* buffer, size_t size)
{
	if (port >= IDREADER_PORT_COM(1) && port <= IDREADER_PORT_COM(IDREADER_PORT_COUNT))
		snprintf(buffer, size, "COM%d", port);
	else if (port >= IDREADER_PORT_USB(1) && port <= IDREADER_PORT_USB(IDREADER_PORT_COUNT))
		snprintf(buffer, size, "USB reader slot %d", port - IDREADER_PORT_USB(0));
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
	if (opened != IDREADER_SUCCESS) {
		char reason[IDREADER_MESSAGE_SIZE];
		printf("Could not open %s: SDT_OpenPort returned %d (%s).\n", name, opened, idreader_result_text(opened));
		/* The reason is printed only on a nonzero result, because the buffer has no contents of
		   its own before this call. */
		if (idreader_open_error(port, reason, sizeof reason) != 0)
			printf("The system said: %s.\n", reason);
		return 1;
	}
	printf("Opened %s.\n", name);

	const int status = SDT_GetSAMStatus(port, IDREADER_KEEP_OPEN);
	if (status == IDREADER_SUCCESS)
		printf("Asked the reader's security module for its status: it answered 0x90, ready.\n");
	else
		printf("Asked the reader's security module for its status: result 0x%02X (%s).\n", (unsigned)status,
		       idreader_result_text(status));

	SDT_ClosePort(port);
	printf("Closed %s.\n", name);
	/* The status result outlives the close and decides the exit status: 0 for ready, 1 for a
	   failed open or status request, 2 for wrong usage. */
	return status == IDREADER_SUCCESS ? 0 : 1;
}
