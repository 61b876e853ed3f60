// Writes the manual page kavomad2.1 (from the option tables) to standard
// output: scripts/make-man.sh puts it in docs/.
#include <cstdio>

#include "options.hpp"

int main() {
    const std::string page = kavomad2::cli::man_page();
    return std::fwrite(page.data(), 1, page.size(), stdout) == page.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
