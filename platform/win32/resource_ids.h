// Resource identifiers shared by the resource script and the code.
#pragma once

#define TAVOLUNE_IDB_BACKDROP 101
#define TAVOLUNE_IDI_ICON 1
// String 1 of the string table is the name the system's screen-saver list shows.
#define TAVOLUNE_IDS_NAME 1
