// Linked into every test program: its user data folder is a fresh one before any test runs.
#include "UserData.h"

namespace {

[[maybe_unused]] const bool isolated = !tarsik::test::TestUserDataDir().empty();

}  // namespace
