// Where this build's source tree lies, for tests that read files kept in it
// (golden pages, the register's code lists, the folder maps).
//
// The path is compiled into one small generated unit instead of being passed
// to each test file as a definition: a definition holding the clone's
// absolute path made every such file miss the compiler cache in a second
// clone of the same commit, where only this unit needs to.
#pragma once

namespace zeltest {

const char* SourceRoot();

}  // namespace zeltest
