#pragma once
// The document operations, one header per group.
#include "services/pdf_tools_files.h"
#include "services/pdf_tools_flatten.h"
#include "services/pdf_tools_pages.h"
#include "services/pdf_tools_text.h"
#include "services/welcome_guide.h"
