// Reads the dynamic symbol table of libidreader.so straight from the ELF file: callers bind
// by name, so exactly the SDT_* interface and the kit's idreader_* additions may be visible there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Returns the file byte for byte; a file that cannot be opened gives an empty vector, which the
// test checks before parsing.
std::vector<char> ReadWhole(const char* path)
{
	std::ifstream in(path, std::ios::binary);
	return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copies with memcpy because a structure inside the file need not be aligned for T. When the range
// check fails the result stays zero-filled, so an unreadable ELF header fails the magic test and
// an unreadable section is not taken for a symbol table.
template <class T>
T At(const std::vector<char>& file, std::size_t offset)
{
	T value{};
	if (offset + sizeof(T) <= file.size())
		std::memcpy(&value, file.data() + offset, sizeof(T));
	return value;
}

// Names of the symbols the library defines and lets others bind to.
std::set<std::string> DefinedDynamicSymbols(const std::vector<char>& file)
{
	std::set<std::string> names;
	const auto header = At<Elf64_Ehdr>(file, 0);
	if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
		return names;
	for (std::size_t i = 0; i < header.e_shnum; ++i) {
		const auto section = At<Elf64_Shdr>(file, header.e_shoff + i * header.e_shentsize);
		// The entry size is a divisor below, so a table that gives zero is skipped.
		if (section.sh_type != SHT_DYNSYM || section.sh_entsize == 0)
			continue;
		// For a dynamic symbol table sh_link is the index of the section holding its names, so
		// this header locates the string table.
		const auto strings = At<Elf64_Shdr>(file, header.e_shoff + section.sh_link * header.e_shentsize);
		for (std::size_t k = 0; k < section.sh_size / section.sh_entsize; ++k) {
			const auto symbol = At<Elf64_Sym>(file, section.sh_offset + k * section.sh_entsize);
			const unsigned binding = ELF64_ST_BIND(symbol.st_info);
			// Undefined entries are the library's own imports, and local ones cannot be bound to
			// from outside; neither is part of the interface.
			if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE))
				continue;
			const std::size_t name = strings.sh_offset + symbol.st_name;
			// The name is cut at the end of the file if its terminator is missing.
			if (name < file.size())
				names.insert(std::string(file.data() + name, strnlen(file.data() + name, file.size() - name)));
		}
	}
	return names;
}

TEST(ExportTable, OnlyTheSdtInterfaceAndTheKitAdditionsAreExported)
{
	const std::vector<char> file = ReadWhole(IDREADER_LIBRARY_PATH);
	ASSERT_FALSE(file.empty()) << IDREADER_LIBRARY_PATH;
	const std::set<std::string> names = DefinedDynamicSymbols(file);
	for (const char* expected :
	     {"SDT_OpenPort", "SDT_ClosePort", "SDT_GetSAMStatus", "SDT_ResetSAM", "SDT_SetMaxRFByte", "SDT_GetSAMID",
	      "SDT_GetSAMIDToStr", "SDT_StartFindIDCard", "SDT_SelectIDCard", "SDT_ReadBaseMsg", "SDT_ReadBaseMsgToFile",
	      "SDT_ReadIINSNDN", "SDT_ReadIINSNDNToASCII", "SDT_ReadNewAppMsg", "SDT_ReadAllAppMsg", "SDT_WriteAppMsg",
	      "SDT_WriteAppMsgOK", "SDT_CancelWriteAppMsg", "SDT_UsableAppMsg", "SDT_ReadAppNo", "SDT_GetCurrTime",
	      "SDT_SetCurrTime", "SDT_SAMLogin", "SDT_SAMLogout", "SDT_ChangeOwnPwd", "SDT_ChangeOtherPwd",
	      "SDT_AddSAMUser", "SDT_DeleteSAMUser", "SDT_ListUser", "SDT_PowerManagerBegin", "SDT_UserManagerOK",
	      "SDT_GetUnlockMsg", "SDT_GetUnlockMsgToStr", "SDT_GetCOMBaud", "SDT_SetCOMBaud",
	      // the kit's own additions
	      "idreader_list_readers", "idreader_open_error", "idreader_result_text", "idreader_result_class"})
		EXPECT_TRUE(names.count(expected)) << expected;
	// The loop above catches a missing export, this one an extra export. rfind with position 0
	// matches at the start of the name only, so it is a prefix test.
	for (const std::string& name : names)
		EXPECT_TRUE(name.rfind("SDT_", 0) == 0 || name.rfind("idreader_", 0) == 0) << name << " leaks out of the library";
}

}  // namespace
