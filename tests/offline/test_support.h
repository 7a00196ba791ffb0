#pragma once
// Shared by the offline store tests: a temporary folder, file helpers, the
// key as text and the independent Python check of the sealed formats.

#include <filesystem>

#include "support/sealed_check.h"
#include "support/temp_files.h"

namespace vbtest {

namespace fs = std::filesystem;
using vb::test::python_check;
using vb::test::PyRun;
using vb::test::quote;
using vb::test::hex;

using vb::test::read_text;
using vb::test::TempDir;
using vb::test::write_text;

}  // namespace vbtest
