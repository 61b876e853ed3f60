/* The public header after <windows.h>: nothing of ours may redefine a Windows
 * macro (a -Werror build would fail), and Windows's own codes keep their values. */
#include <windows.h>

#include "kavomad2.h"

#include "checks.h"
