#pragma once
// The host, services and rez tests spell the shared process helpers without a
// namespace; this header keeps that spelling.
#include "process/child_run.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

using rez_test::ChildOptions;
using rez_test::ChildResult;
using rez_test::ReadWholeFile;
using rez_test::RunChild;
using rez_test::TempDir;
using rez_test::WriteWholeFile;
