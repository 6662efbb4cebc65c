#include "settings/profile_settings_store_win32.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace idreader {

namespace {

constexpr char kDefaultFile[] = "win.ini";
// The longest value the library stores is the identity list of 16 readers: 514 characters.
constexpr DWORD kValueRoom = 4096;

// A list of zero-terminated names ended by an empty one, as the profile functions return
// section and key names.
bool ListHolds(const std::vector<char>& list, std::string_view name)
{
	const auto same = [](char a, char b) {
		return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
	};
	for (const char* item = list.data(); *item; item += std::strlen(item) + 1)
		if (std::ranges::equal(std::string_view(item), name, same))
			return true;
	return false;
}

// Reads a list of names into a buffer that grows until the whole list fits.
template <typename Read>
std::vector<char> ReadNameList(Read read)
{
	std::vector<char> buffer(1024);
	for (;;) {
		const DWORD got = read(buffer.data(), static_cast<DWORD>(buffer.size()));
		if (got + 2 < buffer.size() || buffer.size() >= (1u << 20)) {
			buffer.resize(got + 2, '\0');
			buffer[got] = buffer[got + 1] = '\0';
			return buffer;
		}
		buffer.resize(buffer.size() * 4);
	}
}

bool HoldsNoZero(std::string_view text)
{
	return text.find('\0') == std::string_view::npos;
}

// Holds the session's profile mutex for its lifetime. A Windows mutex may be taken again by
// the thread that holds it, so an update holds it across its read and its write. Without the
// mutex (it cannot be created) the call goes ahead unguarded, as the profile functions alone do.
class ProfileLock {
public:
	ProfileLock()
	{
		static const HANDLE mutex = ::CreateMutexA(nullptr, FALSE, "Local\\idreader-settings-win.ini");
		if (!mutex)
			return;
		// A holder that died leaves the mutex abandoned: it is ours then all the same.
		const DWORD got = ::WaitForSingleObject(mutex, INFINITE);
		if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED)
			held_ = mutex;
	}
	~ProfileLock()
	{
		if (held_)
			::ReleaseMutex(held_);
	}
	ProfileLock(const ProfileLock&) = delete;
	ProfileLock& operator=(const ProfileLock&) = delete;

private:
	HANDLE held_ = nullptr;
};

}  // namespace

std::optional<std::string> ProfileSettingsStore::readString(std::string_view section, std::string_view key)
{
	if (!HoldsNoZero(section) || !HoldsNoZero(key))
		return std::nullopt;
	const std::string s(section);
	const std::string k(key);
	const ProfileLock lock;
	// A missing key and an empty value read alike; the key list tells them apart.
	const std::vector<char> keys = ReadNameList([&s](char* buffer, DWORD size) {
		return ::GetProfileStringA(s.c_str(), nullptr, "", buffer, size);
	});
	if (!ListHolds(keys, key))
		return std::nullopt;
	std::vector<char> value(kValueRoom);
	const DWORD got = ::GetProfileStringA(s.c_str(), k.c_str(), "", value.data(), kValueRoom);
	return std::string(value.data(), got);
}

bool ProfileSettingsStore::writeString(std::string_view section, std::string_view key, std::string_view value)
{
	// A line break would end the value early and start a line of its own.
	if (!HoldsNoZero(section) || !HoldsNoZero(key) || !HoldsNoZero(value) ||
	    value.find_first_of("\r\n") != std::string_view::npos || key.find_first_of("\r\n=") != std::string_view::npos ||
	    section.find_first_of("\r\n]") != std::string_view::npos)
		return false;
	const ProfileLock lock;
	return ::WriteProfileStringA(std::string(section).c_str(), std::string(key).c_str(), std::string(value).c_str()) != 0;
}

bool ProfileSettingsStore::hasSection(std::string_view section)
{
	const ProfileLock lock;
	const std::vector<char> sections = ReadNameList([](char* buffer, DWORD size) {
		return ::GetPrivateProfileSectionNamesA(buffer, size, kDefaultFile);
	});
	return ListHolds(sections, section);
}

bool ProfileSettingsStore::readStruct(std::string_view section, std::string_view key, std::span<std::uint8_t> out)
{
	if (!HoldsNoZero(section) || !HoldsNoZero(key))
		return false;
	// Only a sound value reaches out, so a damaged one leaves the caller's bytes alone.
	std::vector<std::uint8_t> bytes(out.size());
	const ProfileLock lock;
	if (!::GetPrivateProfileStructA(std::string(section).c_str(), std::string(key).c_str(), bytes.data(),
	                                static_cast<UINT>(bytes.size()), nullptr))
		return false;
	std::copy(bytes.begin(), bytes.end(), out.begin());
	return true;
}

bool ProfileSettingsStore::writeStruct(std::string_view section, std::string_view key, std::span<const std::uint8_t> bytes)
{
	if (!HoldsNoZero(section) || !HoldsNoZero(key))
		return false;
	std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
	const ProfileLock lock;
	return ::WritePrivateProfileStructA(std::string(section).c_str(), std::string(key).c_str(), copy.data(),
	                                   static_cast<UINT>(copy.size()), nullptr) != 0;
}

bool ProfileSettingsStore::updateString(std::string_view section, std::string_view key, const ValueChange& change)
{
	// No other process's write comes between the read and the write.
	const ProfileLock lock;
	return SettingsStore::updateString(section, key, change);
}

}  // namespace idreader
