// The database engine's client layer for the tests and the benchmark that
// run reports over its data-set components: the layer started, and
// database components on a directory.
//
// The engine's call-interface and database headers cannot share a unit
// with the report's (both name the file-open modes), so what needs them
// lives in BxEngineClient.cpp.
#pragma once

#include <memory>

#include "platform/os/OsString.h"

class TZelDatabase;

namespace bxtest {

// The engine's client layer (engine, languages, call interface, the
// databases' registry) for the holder's life.
class EngineClient {
 public:
  EngineClient();
  ~EngineClient();
  EngineClient(const EngineClient&) = delete;
  EngineClient& operator=(const EngineClient&) = delete;
};

// A database component `name` (its component name the same with
// "Component" after it) connected on the directory `location`.
class EngineDatabase {
 public:
  EngineDatabase(const String& name, const String& location);
  ~EngineDatabase();
  TZelDatabase& Database() const { return *database_; }

 private:
  std::unique_ptr<TZelDatabase> database_;
};

}  // namespace bxtest
