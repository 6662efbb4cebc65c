#pragma once
// A capture control for tests: implements ITessel, records every call with its arguments
// and can be told to fail any entry. Tests link the library and reach its one state
// through RecordingControlState(); the host loads the same library through the registry.

#include "kitcom/Control.h"
#include "kitcom/Tessel.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct RecordedCall {
	int entry;
	std::string text; // e.g. SaveImage(2,"c:\0.jpg",0,0,100)
	bool operator==(const RecordedCall&) const = default;
};

struct RecordedFailure {
	kitcom::HRESULT hr;
	std::u16string description; // empty: no error object is left
};

struct PropertyValue {
	std::uint16_t vt = kitcom::VT_EMPTY;
	std::int32_t number = 0;
	std::u16string text;
};

struct RecordingState {
	// What the next calls do.
	kitcom::HRESULT createResult = kitcom::S_OK; // CreateInstance fails with it when negative
	bool withoutTessel = false;                  // QueryInterface refuses ITessel
	std::map<int, RecordedFailure> failures;     // entry -> failure
	std::map<int, kitcom::HRESULT> successCodes; // entry -> success code other than S_OK
	std::map<int, std::int32_t> numbers;         // entry -> Integer result
	std::map<int, std::u16string> texts;         // entry -> text result; absent: left unset

	// What happened.
	std::vector<RecordedCall> calls;
	std::vector<std::string> hostCalls; // Load, Advise, DoVerbInPlace, ..., Close
	std::vector<std::string> propertyCalls;
	std::vector<std::uint8_t> loadedState;
	std::map<kitcom::DISPID, PropertyValue> properties;
	int tesselQueries = 0;
	int liveObjects = 0;
	kitcom::IDispatch* eventSink = nullptr; // connected by Advise

	// Back to a fresh state; the version text is "9.9.9.9".
	void reset()
	{
		const int live = liveObjects;
		kitcom::IDispatch* sink = eventSink;
		*this = RecordingState{};
		liveObjects = live;
		eventSink = sink;
		texts[kitcom::kEntryGetControlVersion] = u"9.9.9.9";
	}
	std::vector<std::string> callTexts() const
	{
		std::vector<std::string> out;
		for (const RecordedCall& c : calls)
			out.push_back(c.text);
		return out;
	}
};

extern "C" __attribute__((visibility("default"))) RecordingState* RecordingControlState();
