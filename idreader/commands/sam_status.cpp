#include "idreader.h"

#include "api/dispatch.h"
#include "api/result_codes.h"
#include "frame/sam_frame.h"

#include <array>

extern "C" IDREADER_API int IDREADER_CALL SDT_GetSAMStatus(int port, int open_flag)
{
	try {
		std::array<std::uint8_t, idreader::kFrameBufferSize> buffer{};
		// length 3 (command, parameter, check byte), command 0x11, parameter 0xFF
		const std::uint8_t packet[] = {0x00, 0x03, 0x11, 0xFF};
		std::copy(std::begin(packet), std::end(packet), buffer.begin());
		std::uint32_t answer_length = 0;
		const std::int32_t result =
		    idreader::PortTransceive(port, buffer.data(), sizeof packet, buffer.data(), &answer_length, open_flag);
		if (result != idreader::kAnswerReceived)
			return result;
		return buffer[idreader::kAnswerSw3];
	} catch (...) {
		return idreader::kExchangeError;
	}
}
