#include "os/loaded_libraries.h"

#include "os/dynamic_library.h"

#include "camserial.h"
#include "idreader.h"

#include <algorithm>

namespace idreaderd {

static_assert(static_cast<int>(ResultClass::kSuccess) == IDREADER_CLASS_SUCCESS &&
              static_cast<int>(ResultClass::kLocal) == IDREADER_CLASS_LOCAL &&
              static_cast<int>(ResultClass::kModule) == IDREADER_CLASS_MODULE);

namespace {

class LoadedLibraries final : public ReaderLibrary {
public:
	bool load(const std::string& idreader, const std::string& camserial, std::string& error)
	{
		idreader_ = OpenDynamicLibrary(idreader, error);
		if (!idreader_)
			return false;
		camserial_ = OpenDynamicLibrary(camserial, error);
		if (!camserial_)
			return false;
		return bind(*idreader_, "SDT_OpenPort", openPort_, error) && bind(*idreader_, "SDT_ClosePort", closePort_, error) &&
		       bind(*idreader_, "SDT_GetSAMStatus", getSamStatus_, error) &&
		       bind(*idreader_, "SDT_GetSAMIDToStr", getSamIdText_, error) &&
		       bind(*idreader_, "SDT_StartFindIDCard", startFind_, error) &&
		       bind(*idreader_, "SDT_SelectIDCard", select_, error) && bind(*idreader_, "SDT_ReadBaseMsg", read_, error) &&
		       bind(*idreader_, "idreader_list_readers", listReaders_, error) &&
		       bind(*idreader_, "idreader_result_text", resultText_, error) &&
		       bind(*idreader_, "idreader_result_class", resultClass_, error) && bind(*camserial_, "GetSN", getSn_, error);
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

	std::vector<ListedReader> listReaders() override
	{
		std::vector<idreader_reader> readers(IDREADER_MAX_READERS);
		const int count = listReaders_(readers.data(), static_cast<int>(readers.size()));
		readers.resize(static_cast<std::size_t>(std::clamp(count, 0, static_cast<int>(readers.size()))));
		std::vector<ListedReader> listed;
		for (const idreader_reader& reader : readers)
			listed.push_back({reader.port, reader.kind == IDREADER_USB, reader.device});
		return listed;
	}
	std::string resultText(int code) override { return resultText_(code); }
	ResultClass resultClass(int code) override { return static_cast<ResultClass>(resultClass_(code)); }

private:
	template <class F>
	static bool bind(DynamicLibrary& library, const char* name, F& function, std::string& error)
	{
		function = reinterpret_cast<F>(library.symbol(name));
		if (!function)
			error = std::string("missing ") + name;
		return function != nullptr;
	}

	std::unique_ptr<DynamicLibrary> idreader_;
	std::unique_ptr<DynamicLibrary> camserial_;
	decltype(&SDT_OpenPort) openPort_ = nullptr;
	decltype(&SDT_ClosePort) closePort_ = nullptr;
	decltype(&SDT_GetSAMStatus) getSamStatus_ = nullptr;
	decltype(&SDT_GetSAMIDToStr) getSamIdText_ = nullptr;
	decltype(&SDT_StartFindIDCard) startFind_ = nullptr;
	decltype(&SDT_SelectIDCard) select_ = nullptr;
	decltype(&SDT_ReadBaseMsg) read_ = nullptr;
	decltype(&idreader_list_readers) listReaders_ = nullptr;
	decltype(&idreader_result_text) resultText_ = nullptr;
	decltype(&idreader_result_class) resultClass_ = nullptr;
	decltype(&GetSN) getSn_ = nullptr;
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
