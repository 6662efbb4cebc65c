/* A caller of the installed library: links, loads, and gets the documented results. */
#include <idreader.h>
#include <stdio.h>

int main(void)
{
	if (SDT_ClosePort(0) != 0x90 || SDT_OpenPort(17) != 1 || SDT_GetSAMStatus(1017, 1) != 1) {
		fprintf(stderr, "unexpected results from the installed library\n");
		return 1;
	}
	return 0;
}
