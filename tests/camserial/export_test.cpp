// The shared library as its callers see it: its exports, found by name at run time.

#include "camserial.h"
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <cstring>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened gives an empty vector, which the caller's header size check then
// turns into an empty set of names.
std::vector<char> readAll(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names of the symbols a 64-bit ELF shared object defines in its dynamic symbol table.
std::set<std::string> definedDynamicSymbols(const std::string &path)
{
	const std::vector<char> file = readAll(path);
	std::set<std::string> names;
	if (file.size() < sizeof(Elf64_Ehdr))
		return names;
	Elf64_Ehdr header;
	std::memcpy(&header, file.data(), sizeof header);
	// The section header table has to end within the file, or the copy below would read past the
	// buffer.
	if (header.e_shoff + uint64_t{header.e_shnum} * sizeof(Elf64_Shdr) > file.size())
		return names;
	std::vector<Elf64_Shdr> sections(header.e_shnum);
	std::memcpy(sections.data(), file.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
	for (const Elf64_Shdr &section : sections) {
		// For a dynamic symbol section, sh_link is the index of its string table, so it is checked
		// before it is used to pick a section.
		if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size())
			continue;
		const Elf64_Shdr &strings = sections[section.sh_link];
		for (uint64_t at = section.sh_offset; at + sizeof(Elf64_Sym) <= section.sh_offset + section.sh_size;
		     at += sizeof(Elf64_Sym)) {
			Elf64_Sym symbol;
			// Copied rather than cast in place, since nothing guarantees that this offset suits
			// the alignment of Elf64_Sym.
			std::memcpy(&symbol, file.data() + at, sizeof symbol);
			// Undefined entries are imports, local ones cannot be linked against, and a zero
			// st_name means no name. Global and weak definitions both remain.
			if (symbol.st_shndx == SHN_UNDEF || ELF64_ST_BIND(symbol.st_info) == STB_LOCAL || symbol.st_name == 0)
				continue;
			names.insert(file.data() + strings.sh_offset + symbol.st_name);
		}
	}
	return names;
}

// Comparing the whole set makes an internal symbol that leaks out fail the test just as a missing
// function does.
TEST(CamserialLibrary, ExportsGetSNAndTheKitsAdditionsOnly)
{
	EXPECT_EQ(definedDynamicSymbols(CAMSERIAL_LIBRARY),
		  (std::set<std::string>{"GetSN", "camserial_list_cameras", "camserial_verdict_text"}));
	EXPECT_EQ(std::filesystem::path(CAMSERIAL_SONAME_FILE).filename(), "libcamserial.so.1");
	// is_symlink examines the name itself and not its target, so a regular file under either name
	// fails.
	EXPECT_TRUE(std::filesystem::is_symlink(CAMSERIAL_SONAME_FILE));
	EXPECT_TRUE(std::filesystem::is_symlink(CAMSERIAL_LINKER_FILE));
}

TEST(CamserialLibrary, GetSNByNameReadsAVirtualCamera)
{
	camserial::testing::SimFolder folder;
	camsim::CameraConfig config;
	config.serial = camsim::CameraConfig::bytes("DL-OPEN-3370");
	folder.add("cam.sock", config);
	// GetSN takes only a buffer and a size, so the environment is how the test points the library
	// at the folder's cameras.
	ASSERT_EQ(::setenv("CAMSERIAL_VIRTUAL_CAMERAS", (folder.dir() + "/cameras").c_str(), 1), 0);

	// RTLD_NOW makes an unresolved symbol fail here and not at a later call; RTLD_LOCAL keeps the
	// exports out of the global scope, leaving dlsym as the way to reach them.
	void *library = ::dlopen(CAMSERIAL_SONAME_FILE, RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(library, nullptr) << ::dlerror();
	using GetSnFunction = int (*)(char *, int);
	auto getSn = reinterpret_cast<GetSnFunction>(::dlsym(library, "GetSN"));
	ASSERT_NE(getSn, nullptr);
	// Room for twenty serial characters and the closing NUL. The marker text shows that the two
	// bad calls below write nothing.
	char out[21] = "untouched";
	EXPECT_EQ(getSn(nullptr, 21), -1);
	EXPECT_EQ(getSn(out, 0), -1);
	EXPECT_STREQ(out, "untouched");
	EXPECT_EQ(getSn(out, sizeof out), 1);
	EXPECT_STREQ(out, "DL-OPEN-3370");
	::dlclose(library);
	::unsetenv("CAMSERIAL_VIRTUAL_CAMERAS");
}

// The listing as a C caller sees it: the count however small the array, entries written no
// further than the capacity, paths cut to the struct's size.
TEST(CamserialLibrary, ListCamerasFillsAtMostTheCapacity)
{
	camserial::testing::SimFolder folder;
	camsim::CameraConfig longPath, unreadable, camera;
	longPath.devicePath = R"(\\?\usb#vid_046d&pid_0825#)" + std::string(700, 'x');
	// The cast turns this value into a negative status, which the listing must hand back
	// unchanged.
	unreadable.pathStatus = static_cast<int32_t>(0x80070002u);
	folder.add("1.sock", longPath);
	folder.add("2.sock", unreadable);
	folder.add("3.sock", camera);
	ASSERT_EQ(::setenv("CAMSERIAL_VIRTUAL_CAMERAS", (folder.dir() + "/cameras").c_str(), 1), 0);

	void *library = ::dlopen(CAMSERIAL_SONAME_FILE, RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(library, nullptr) << ::dlerror();
	// Taking the pointer type from the header's declaration keeps this call in step with the real
	// signature.
	auto list = reinterpret_cast<decltype(&camserial_list_cameras)>(::dlsym(library, "camserial_list_cameras"));
	auto text = reinterpret_cast<decltype(&camserial_verdict_text)>(::dlsym(library, "camserial_verdict_text"));
	ASSERT_NE(list, nullptr);
	ASSERT_NE(text, nullptr);
	// A null array with capacity 0 serves as a plain count query.
	EXPECT_EQ(list(nullptr, 0), 3);

	std::vector<camserial_camera> cameras(3);
	// With each byte set to 0x7E, a four-byte field the library leaves alone reads 0x7E7E7E7E,
	// which is checked on the third entry after a call with capacity 2.
	std::memset(cameras.data(), 0x7E, cameras.size() * sizeof(camserial_camera));
	EXPECT_EQ(list(cameras.data(), 2), 3);
	EXPECT_EQ(cameras[0].verdict, CAMSERIAL_VERDICT_OTHER_VENDOR);
	// One byte of the array goes to the closing NUL, so at most CAMSERIAL_PATH_SIZE - 1 characters
	// survive.
	EXPECT_EQ(std::string(cameras[0].path), longPath.devicePath.substr(0, CAMSERIAL_PATH_SIZE - 1));
	EXPECT_EQ(cameras[1].verdict, CAMSERIAL_VERDICT_PATH_UNREADABLE);
	EXPECT_EQ(cameras[1].status, static_cast<int>(0x80070002u));
	EXPECT_STREQ(cameras[1].path, "");
	EXPECT_EQ(cameras[2].verdict, 0x7E7E7E7E) << "nothing past the capacity";

	EXPECT_EQ(list(cameras.data(), 3), 3);
	EXPECT_EQ(cameras[2].verdict, CAMSERIAL_VERDICT_USED);
	EXPECT_EQ(cameras[2].status, 0);
	EXPECT_EQ(std::string(cameras[2].path), camera.devicePath);
	EXPECT_STREQ(text(CAMSERIAL_VERDICT_USED), "accepted: GetSN reads this camera");
	// Values below and above the known verdicts get a fixed text, not a null pointer.
	EXPECT_STREQ(text(-1), "unknown verdict");
	EXPECT_STREQ(text(7), "unknown verdict");
	::dlclose(library);
	::unsetenv("CAMSERIAL_VIRTUAL_CAMERAS");
}

} // namespace
