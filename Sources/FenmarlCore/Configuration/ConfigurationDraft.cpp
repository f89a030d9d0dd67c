#include "FenmarlCore/Configuration/ConfigurationDraft.hpp"

namespace fenmarl {

std::string ConfigurationDraft::summary() const {
    return previous ? "Replace the project-owned server block." : "Create a project-owned server block.";
}

} // namespace fenmarl
