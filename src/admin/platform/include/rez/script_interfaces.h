#pragma once
// Everything a component plug-in needs of the script object model, in one include.
#include "rez/script_args.h"
#include "rez/script_array.h"
#include "rez/script_class.h"
#include "rez/script_engine.h"
#include "rez/script_handlers.h"
#include "rez/script_object.h"
#include "rez/script_private.h"
#include "rez/script_value.h"
