#pragma once

// A reader that answers a script: each exchange checks the request it expects and plays back
// an answer or a transport failure. The answer buffer is filled with kPoison first, so a
// command that reads past the answer data shows it.

#include <cstdint>
#include <vector>

namespace idreader::test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kPoison = 0xEE;

struct Step {
	Bytes request;                // the CommandPacket expected, packet_size bytes
	std::uint8_t sw3 = 0x90;      // status of the answer
	Bytes data;                   // answer data
	std::int32_t failure = 0;     // non-zero: the transport returns this instead of an answer
	std::int32_t onlyAtRate = 0;  // non-zero: no answer (2) unless the port's rate is this
	std::uint32_t answerLength = 0;  // non-zero: the AnswerLength reported instead of the true one
};

class ScriptedReader {
public:
	explicit ScriptedReader(std::vector<Step> steps);
	~ScriptedReader();
	ScriptedReader(const ScriptedReader&) = delete;
	ScriptedReader& operator=(const ScriptedReader&) = delete;

	const std::vector<Bytes>& requests() const { return requests_; }
	const std::vector<int>& openFlags() const { return openFlags_; }
	const std::vector<std::int32_t>& rates() const { return rates_; }
	// True when every step was used.
	bool finished() const { return next_ == steps_.size(); }

private:
	static std::int32_t transceive(int port, std::uint8_t* packet, int packet_size, std::uint8_t* answer,
	                               std::uint32_t* answer_length, int open_flag);

	std::vector<Step> steps_;
	std::size_t next_ = 0;
	std::vector<Bytes> requests_;
	std::vector<int> openFlags_;
	std::vector<std::int32_t> rates_;
};

// Packet helpers: the four bytes of a request without data, and one with data.
Bytes Packet(std::uint8_t command, std::uint8_t parameter, const Bytes& data = {});
Bytes Repeat(std::uint8_t byte, std::size_t count);
Bytes Concat(std::initializer_list<Bytes> parts);

}  // namespace idreader::test
