#pragma once
// The document operations, one header per group.
#include "services/tools/pdf_tools_files.h"
#include "services/tools/pdf_tools_flatten.h"
#include "services/tools/pdf_tools_pages.h"
#include "services/tools/pdf_tools_text.h"
#include "services/tools/welcome_guide.h"
