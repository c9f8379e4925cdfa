#pragma once
// The source identification that each unit passes to out_of_memory: an
// 8-character unit identifier, a blank and the unit's source path.

#define HT_SOURCE_ID(unit) unit " " __FILE__
