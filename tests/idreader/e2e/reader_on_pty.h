#pragma once

// A simulated reader module on a pseudo-terminal and the library loaded with a settings file of
// the test's own (settings_, which the test writes). Tear-down unloads the library, then ends
// the terminal, and fails the test when a descriptor opened since set-up is still open.

#include "library_under_test.h"
#include "pty_link.h"
#include "simulator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace e2e {

class ReaderOnPtyFixture : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_FALSE(dir_.path().empty());
		fdsBefore_ = OpenFds();
	}

	void TearDown() override
	{
		lib_.reset();
		// The simulator's thread opens and closes descriptors of its own; it goes first so that
		// what is left is what the library left.
		link_.reset();
		EXPECT_EQ(NewFds(fdsBefore_, OpenFds()), "") << "left open once the library is unloaded";
	}

	// A new terminal; the old one, if any, goes away first.
	void StartPty(const samsim::PtyOptions& options)
	{
		link_.reset();
		link_ = std::make_unique<samsim::PtyLink>(sim_, options);
		std::string error;
		ASSERT_TRUE(link_->start(&error)) << error;
	}

	// Loads the library afresh; its start-up reads settings_ now.
	LibraryUnderTest& Load()
	{
		lib_.reset();
		lib_.emplace(settings_);
		EXPECT_TRUE(lib_->loaded());
		return *lib_;
	}

	TempFolder dir_;
	std::filesystem::path settings_;
	samsim::Simulator sim_;
	std::unique_ptr<samsim::PtyLink> link_;
	std::optional<LibraryUnderTest> lib_;
	FdTable fdsBefore_;
};

}  // namespace e2e
