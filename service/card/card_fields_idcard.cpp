#include "core/card_fields.h"

#include "idcard.h"

#include <memory>

namespace idreaderd {

std::string CardFieldsJson(const unsigned char* text, std::size_t length)
{
	// The decoded card is a few kilobytes: too large for the stack of a worker thread's frame.
	auto info = std::make_unique<idcard_info>();
	info->size = sizeof(idcard_info);
	if (idcard_decode(text, length, info.get()) < 0)
		return "null";
	const long size = idcard_to_json(info.get(), nullptr, 0);
	if (size < 0)
		return "null";
	std::string json(static_cast<std::size_t>(size) + 1, '\0');
	if (idcard_to_json(info.get(), json.data(), json.size()) != size)
		return "null";
	json.resize(static_cast<std::size_t>(size));
	return json;
}

}  // namespace idreaderd
