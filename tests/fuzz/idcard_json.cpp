// idcard_to_json takes an idcard_info that a caller may have filled or damaged by hand: text
// that is not UTF-8, strings without terminators, statuses and layouts out of range. The
// output is always JSON a parser accepts, within IDCARD_JSON_SIZE, and a buffer one byte too
// small is left untouched.
//
// Input: a text block (two length bytes, then the bytes) decoded first, so most fields hold
// real text; then patches (two offset bytes, a length byte, the bytes) laid over the result.
#include "fuzz_input.h"
#include "idcard.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	fuzz::Input input(data, size);
	const std::vector<std::uint8_t> block = input.run(true);
	auto info = std::make_unique<idcard_info>();
	info->size = sizeof(idcard_info);
	idcard_decode(block.data(), block.size(), info.get());

	auto* bytes = reinterpret_cast<unsigned char*>(info.get());
	while (!input.empty()) {
		const std::size_t offset = input.u16() % sizeof(idcard_info);
		const std::vector<std::uint8_t> patch = input.run();
		if (!patch.empty())
			std::memcpy(bytes + offset, patch.data(), std::min(patch.size(), sizeof(idcard_info) - offset));
	}
	info->size = sizeof(idcard_info);

	const long needed = idcard_to_json(info.get(), nullptr, 0);
	fuzz::Require(needed > 0 && needed < IDCARD_JSON_SIZE, "JSON length");
	const std::size_t length = static_cast<std::size_t>(needed);
	auto json = std::make_unique<char[]>(length + 1);
	std::memset(json.get(), '#', length + 1);
	fuzz::Require(idcard_to_json(info.get(), json.get(), length) == needed, "length asked with a short buffer");
	fuzz::Require(std::all_of(json.get(), json.get() + length + 1, [](char c) { return c == '#'; }),
	              "a buffer too small was written");
	fuzz::Require(idcard_to_json(info.get(), json.get(), length + 1) == needed, "JSON written");
	fuzz::Require(json[length] == '\0', "JSON not terminated");
	fuzz::Require(nlohmann::json::accept(json.get(), json.get() + length), "JSON does not parse");
	return 0;
}
