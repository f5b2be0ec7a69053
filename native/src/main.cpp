#include "lib/run.hpp"

int main() {
    korvel::lib::run();
    return 0;
}
