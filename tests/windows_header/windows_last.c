/* The public header before <windows.h>: Windows must not redefine any of our
 * macros (a -Werror build would fail, a plain one would change our codes). */
#include "kavomad2.h"

#include <windows.h>

#include "checks.h"
