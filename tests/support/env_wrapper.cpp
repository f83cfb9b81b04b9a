// The tests' switchable Env.
#include "env_wrapper.h"

env_wrapper& Test_Env() {
  static env_wrapper test_env(Posix_Env());
  return test_env;
}
