// Stands in for the process-wide settings store until the INI store is in this tree.
#include "settings/settings_store.h"

#include <cstdlib>

namespace idreader {
namespace {
SettingsStore* g_store = nullptr;
}
SettingsStore& Settings()
{
	if (!g_store)
		std::abort();
	return *g_store;
}
void SetSettingsForTesting(SettingsStore* store)
{
	g_store = store;
}
}  // namespace idreader
