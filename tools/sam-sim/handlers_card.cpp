// The card on the reader: find, select, base message, IINSNDN, app messages.
#include "module_state.h"

#include <algorithm>

namespace samsim {

namespace {

constexpr std::uint8_t kStatusCardFound = 0x9F;
constexpr std::uint8_t kStatusFindFailed = 0x80;
constexpr std::uint8_t kStatusSelectFailed = 0x81;
constexpr std::uint8_t kStatusReadFailed = 0x41;
constexpr std::uint8_t kStatusWriteFailed = 0x50;
constexpr std::uint8_t kStatusEmpty = 0x91;
constexpr std::uint8_t kStatusNotNow = 0x6F;

void PutBig16(Bytes& out, std::size_t value)
{
	out.push_back(static_cast<std::uint8_t>(value >> 8));
	out.push_back(static_cast<std::uint8_t>(value));
}

void PutBig32(Bytes& out, std::uint32_t value)
{
	for (int shift = 24; shift >= 0; shift -= 8)
		out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Finding starts the card sequence over: Select needs the found flag set here, and the reads and
// BeginWrite need the selected flag set by Select.
Reply Find(Module& module, const Request&)
{
	CardState& card = module.extension<CardState>();
	// Cleared before the presence check, so even a failed find ends an earlier selection and later
	// reads answer 0x41 until a new select.
	card.selected = false;
	card.found = card.present;
	if (!card.present)
		return StatusReply(kStatusFindFailed);
	return StatusReply(kStatusCardFound, card.findData);
}

Reply Select(Module& module, const Request&)
{
	CardState& card = module.extension<CardState>();
	if (!card.present || !card.found)
		return StatusReply(kStatusSelectFailed);
	card.selected = true;
	return StatusReply(kStatusOk, card.selectData);
}

// The answer is two big-endian 16-bit lengths, then the text, then the photo. The sample card
// gives 01 00 and 04 00 (256 and 1024), 1284 bytes in all.
Reply ReadBase(Module& module, const Request&)
{
	CardState& card = module.extension<CardState>();
	if (!card.present || !card.selected)
		return StatusReply(kStatusReadFailed);
	Bytes data;
	PutBig16(data, card.text.size());
	PutBig16(data, card.photo.size());
	data.insert(data.end(), card.text.begin(), card.text.end());
	data.insert(data.end(), card.photo.begin(), card.photo.end());
	return StatusReply(kStatusOk, std::move(data));
}

Reply ReadIinsndn(Module& module, const Request&)
{
	CardState& card = module.extension<CardState>();
	if (!card.present || !card.selected)
		return StatusReply(kStatusReadFailed);
	return StatusReply(kStatusOk, card.iinsndn);
}

// Serves both app-message reads. Messages are joined in stored order with no lengths or separators
// between them.
Reply ReadAppMessages(Module& module, bool onlyNew)
{
	CardState& card = module.extension<CardState>();
	if (!card.present || !card.selected)
		return StatusReply(kStatusReadFailed);
	Bytes data;
	for (CardState::AppMessage& message : card.appMessages) {
		if (onlyNew && !message.fresh)
			continue;
		data.insert(data.end(), message.data.begin(), message.data.end());
		// Reading everything marks messages as read too, so a following read of new messages skips
		// them.
		message.fresh = false;
	}
	// With nothing to return, the answer is the status 0x91 rather than a success with empty data.
	if (data.empty())
		return StatusReply(kStatusEmpty);
	return StatusReply(kStatusOk, std::move(data));
}

// Counts stored messages only; a message waiting for its confirmation takes no room yet.
std::size_t UsedRoom(const CardState& card)
{
	std::size_t used = 0;
	for (const CardState::AppMessage& message : card.appMessages)
		used += message.data.size();
	return used;
}

// First step: the module keeps the message and answers a 4-byte token that the second step
// must send back.
Reply BeginWrite(Module& module, const Request& request)
{
	CardState& card = module.extension<CardState>();
	if (!card.present || !card.selected)
		return StatusReply(kStatusWriteFailed);
	// A message that exactly fills the remaining room is accepted; an empty one is refused.
	if (request.data.empty() || UsedRoom(card) + request.data.size() > card.appRoom)
		return StatusReply(kStatusWriteFailed);
	// The request only views the caller's packet, so the bytes are copied to last until the second
	// step. A message already waiting is replaced.
	card.pendingWrite = Bytes(request.data.begin(), request.data.end());
	Bytes token;
	// The counter is raised before it is sent, and ConfirmWrite rebuilds the token from it. A
	// count going from 4 to 5 answers 00 00 00 05, and a newer begin makes the older token
	// useless.
	PutBig32(token, ++card.writeTokens);
	return StatusReply(kStatusOk, std::move(token));
}

Reply ConfirmWrite(Module& module, const Request& request)
{
	CardState& card = module.extension<CardState>();
	if (!card.pendingWrite)
		return StatusReply(kStatusNotNow);
	Bytes token;
	PutBig32(token, card.writeTokens);
	// This form of std::equal compares lengths as well, so a short or long token fails. The
	// message stays pending after a mismatch, and the caller can confirm again.
	if (!std::equal(request.data.begin(), request.data.end(), token.begin(), token.end()))
		return StatusReply(kStatusWriteFailed);
	// Stored as fresh, so the next read of new messages returns it.
	card.appMessages.push_back({std::move(*card.pendingWrite), true});
	// Moving the bytes out leaves the optional engaged; without the reset a second confirm would
	// not answer 0x6F.
	card.pendingWrite.reset();
	return StatusReply(kStatusOk);
}

// The token counter keeps its value, so the next begin hands out a different token from the
// cancelled one.
Reply CancelWrite(Module& module, const Request&)
{
	CardState& card = module.extension<CardState>();
	if (!card.pendingWrite)
		return StatusReply(kStatusNotNow);
	card.pendingWrite.reset();
	return StatusReply(kStatusOk);
}

// Needs no selected card. A pending message is not subtracted, so the figure changes only after
// ConfirmWrite.
Reply UsableRoom(Module& module, const Request&)
{
	const CardState& card = module.extension<CardState>();
	Bytes data;
	PutBig32(data, static_cast<std::uint32_t>(card.appRoom - UsedRoom(card)));
	return StatusReply(kStatusOk, std::move(data));
}

void AddCardHandlers(Module& module)
{
	module.setHandler(0x20, 0x01, Find);
	module.setHandler(0x20, 0x02, Select);
	module.setHandler(0x30, 0x01, ReadBase);
	module.setHandler(0x30, 0x05, ReadIinsndn);
	module.setHandler(0x30, 0x03, [](Module& m, const Request&) { return ReadAppMessages(m, true); });
	module.setHandler(0x30, 0x07, [](Module& m, const Request&) { return ReadAppMessages(m, false); });
	module.setHandler(0x41, 0x01, BeginWrite);
	module.setHandler(0x41, 0x00, ConfirmWrite);
	module.setHandler(0x41, 0xFF, CancelWrite);
	module.setHandler(0x41, 0x02, UsableRoom);
	module.setHandler(0x14, 0xFF, [](Module& m, const Request&) {
		return StatusReply(kStatusOk, m.extension<CardState>().appNumber);
	});
}

// Its constructor registers the function during static initialisation, ahead of the Module that
// main builds.
const Installer kInstall(&AddCardHandlers);

// Text block: fixed-width fields of UTF-16LE characters, padded with spaces.
Bytes SampleText()
{
	const char* fields[] = {
		"ORVIK TESTER",        // name, 15 characters
		"1",                   // sex code
		"01",                  // nation code
		"19900101",            // date of birth
		"1 SAMPLE ROAD, TEST TOWN",  // address, 35 characters
		"110101199001010015",  // number
		"TOWN OFFICE",         // issuer, 15 characters
		"2020010120300101",    // validity
	};
	// Matched to the fields by index, so both arrays must change together. The widths add up to
	// 110 characters, or 220 bytes.
	const std::size_t widths[] = {15, 1, 2, 8, 35, 18, 15, 16};
	Bytes text;
	for (std::size_t i = 0; i < std::size(fields); ++i) {
		std::string field = fields[i];
		// Pads a short value and would cut a long one: "ORVIK TESTER" has 12 characters and gets 3
		// spaces.
		field.resize(widths[i], ' ');
		for (char c : field) {
			// Low byte first, then a zero high byte, which is right for ASCII only: 'O' becomes 4F
			// 00.
			text.push_back(static_cast<std::uint8_t>(c));
			text.push_back(0);
		}
	}
	// Adds 18 more spaces to bring the 220 bytes up to 256.
	while (text.size() < 256) {
		text.push_back(' ');
		text.push_back(0);
	}
	return text;
}

}  // namespace

CardState::CardState() : text(SampleText()), photo(1024), iinsndn(28)
{
	// A photo block with a recognisable head and a deterministic body.
	const char head[] = "WLf";
	std::copy(head, head + 3, photo.begin());
	// Starts after the three head bytes. Index 3 gives 400, kept as 0x90 in the low byte.
	for (std::size_t i = 3; i < photo.size(); ++i)
		photo[i] = static_cast<std::uint8_t>((i * 131 + 7) & 0xFF);
	// The last value, at index 27, is 10 + 243 = 253, so no byte wraps.
	for (std::size_t i = 0; i < iinsndn.size(); ++i)
		iinsndn[i] = static_cast<std::uint8_t>(0x0A + i * 9);
}

}  // namespace samsim
