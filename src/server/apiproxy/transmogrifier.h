#pragma once
// The transmogrifier stream's record (HTWRITE, htopen and htclose reach the
// running one through the API data).

#include "internal.h"

struct HTTransmogrifierStream {
    const HTStreamClass *isa;
    HTStream *target;
    long state;  // 0 created, 1 opening, 2 opened, 3 writing, 5 closing, 6 closed, 7 disabled
    void *headers;
    const char *module, *open_name, *write_name, *close_name, *error_name;
    void *correlator;
    HTAPITransmogrifierOpen open;
    HTAPITransmogrifierWrite write;
    HTAPITransmogrifierClose close;
    HTAPITransmogrifierClose error;
    HTAPIRequest *request;
};
