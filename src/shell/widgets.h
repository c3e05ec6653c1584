#pragma once

// The widgets every page shares, in one include.
#include "shell/aligned_table.h"
#include "shell/card.h"
#include "shell/numeric_item.h"
#include "shell/table_tools.h"
