// brew-catalog TABLE OUTPUT: writes the formula table this machine offers (see MachineCatalog.hpp),
// built from the stand-in's whole table, where brew reads it. The build runs it once the table or
// the machine's Debian packages change.

#include "../FormulaTable.hpp"
#include "../Files.hpp"
#include "../MachineCatalog.hpp"
#include "../ToolError.hpp"

#include <iostream>

using namespace fenmarl::brewtool;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: brew-catalog TABLE OUTPUT\n";
        return 2;
    }
    try {
        const FormulaTable whole = FormulaTable::load(argv[1]);
        Json all = Json::array();
        for (const auto& formula : whole.all()) {
            all.push_back(formula);
        }
        const Json document{{"formulae", machineCatalog(all)}};
        writeTextFile(argv[2], document.dump(2) + "\n");
    } catch (const ToolError& error) {
        std::cerr << "brew-catalog: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
