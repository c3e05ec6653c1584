#pragma once

// The widgets every page shares, in one include.
#include "ui/aligned_table.h"
#include "ui/card.h"
#include "ui/numeric_item.h"
#include "ui/table_tools.h"
