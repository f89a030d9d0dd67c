#pragma once

#include <string>
#include <string_view>

namespace fenmarl {

struct DatabaseProvisionerTestAccess;

// Creates a site's database and its own login on a local MySQL or PostgreSQL server.
struct DatabaseProvisioner {
private:
    friend struct DatabaseProvisionerTestAccess;

    // The SCRAM-SHA-256 verifier of a new PostgreSQL login's password with a fresh random salt, sent
    // in place of the password so that the clear text never becomes part of the SQL.
    static std::string scramVerifier(std::string_view password);
};

} // namespace fenmarl
