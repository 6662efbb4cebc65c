#include "os/loaded_libraries.h"

#include "camserial.h"
#include "idreader.h"

#include <dlfcn.h>

#include <algorithm>

namespace idreaderd {

namespace {

class LoadedLibraries final : public ReaderLibrary {
public:
	~LoadedLibraries() override
	{
		if (camserial_)
			dlclose(camserial_);
		if (idreader_)
			dlclose(idreader_);
	}

	bool load(const std::string& idreader, const std::string& camserial, std::string& error)
	{
		idreader_ = dlopen(idreader.c_str(), RTLD_NOW | RTLD_LOCAL);
		if (!idreader_) {
			error = dlerror();
			return false;
		}
		camserial_ = dlopen(camserial.c_str(), RTLD_NOW | RTLD_LOCAL);
		if (!camserial_) {
			error = dlerror();
			return false;
		}
		return bind(idreader_, "SDT_OpenPort", openPort_, error) && bind(idreader_, "SDT_ClosePort", closePort_, error) &&
		       bind(idreader_, "SDT_GetSAMStatus", getSamStatus_, error) &&
		       bind(idreader_, "SDT_GetSAMIDToStr", getSamIdText_, error) &&
		       bind(idreader_, "SDT_StartFindIDCard", startFind_, error) &&
		       bind(idreader_, "SDT_SelectIDCard", select_, error) && bind(idreader_, "SDT_ReadBaseMsg", read_, error) &&
		       bind(camserial_, "GetSN", getSn_, error) && bindOptional();
	}

	int openPort(int port) override { return openPort_(port); }
	int closePort(int port) override { return closePort_(port); }
	int getSamStatus(int port, int openFlag) override { return getSamStatus_(port, openFlag); }
	int getSamIdText(int port, char* text, int openFlag) override { return getSamIdText_(port, text, openFlag); }
	int startFindCard(int port, unsigned char* data, int openFlag) override { return startFind_(port, data, openFlag); }
	int selectCard(int port, unsigned char* data, int openFlag) override { return select_(port, data, openFlag); }
	int readBaseMessage(int port, unsigned char* text, unsigned* textLength, unsigned char* photo,
	                    unsigned* photoLength, int openFlag) override
	{
		return read_(port, text, textLength, photo, photoLength, openFlag);
	}
	int getCameraSerial(char* out, int size) override { return getSn_(out, size); }

	std::optional<std::vector<ReaderInfo>> listReaders() override
	{
		if (!listReaders_)
			return std::nullopt;
		std::vector<idreader_reader> listed(IDREADER_MAX_READERS);
		const int count = listReaders_(listed.data(), static_cast<int>(listed.size()));
		if (count < 0)
			return std::nullopt;
		std::vector<ReaderInfo> readers;
		for (int i = 0; i < std::min(count, static_cast<int>(listed.size())); ++i) {
			idreader_reader& reader = listed[static_cast<std::size_t>(i)];
			reader.device[sizeof reader.device - 1] = '\0';
			readers.push_back(ReaderInfo{reader.port, reader.kind == IDREADER_USB ? ReaderInfo::Usb : ReaderInfo::Serial,
			                             reader.device});
		}
		return readers;
	}

private:
	template <class F>
	static bool bind(void* library, const char* name, F& function, std::string& error)
	{
		function = reinterpret_cast<F>(dlsym(library, name));
		if (!function)
			error = std::string("missing ") + name;
		return function != nullptr;
	}

	// The kit's own listing, absent from libraries older than it: then each port is asked.
	bool bindOptional()
	{
		listReaders_ = reinterpret_cast<decltype(listReaders_)>(dlsym(idreader_, "idreader_list_readers"));
		return true;
	}

	void* idreader_ = nullptr;
	void* camserial_ = nullptr;
	decltype(&SDT_OpenPort) openPort_ = nullptr;
	decltype(&SDT_ClosePort) closePort_ = nullptr;
	decltype(&SDT_GetSAMStatus) getSamStatus_ = nullptr;
	decltype(&SDT_GetSAMIDToStr) getSamIdText_ = nullptr;
	decltype(&SDT_StartFindIDCard) startFind_ = nullptr;
	decltype(&SDT_SelectIDCard) select_ = nullptr;
	decltype(&SDT_ReadBaseMsg) read_ = nullptr;
	decltype(&GetSN) getSn_ = nullptr;
	decltype(&idreader_list_readers) listReaders_ = nullptr;
};

}  // namespace

std::unique_ptr<ReaderLibrary> LoadLibraries(const std::string& idreader, const std::string& camserial,
                                             std::string& error)
{
	auto libraries = std::make_unique<LoadedLibraries>();
	if (!libraries->load(idreader, camserial, error))
		return nullptr;
	return libraries;
}

}  // namespace idreaderd
