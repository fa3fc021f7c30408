#pragma once
// The document operations, one header per group.
#include "services/pdf_tools_files.h"
#include "services/pdf_tools_pages.h"
