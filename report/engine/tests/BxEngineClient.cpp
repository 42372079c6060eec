// The engine's client layer and database components for the report tests.
#include "report/engine/tests/BxEngineClient.h"

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelDatabase.h"

namespace bxtest {

EngineClient::EngineClient() { ZelClientStartup(); }
EngineClient::~EngineClient() { ZelClientShutdown(); }

EngineDatabase::EngineDatabase(const String& name, const String& location)
    : database_(std::make_unique<TZelDatabase>()) {
  database_->SetName(name + u"Component");
  database_->SetDatabaseName(name);
  database_->SetLocation(location);
  database_->SetConnected(true);
}

EngineDatabase::~EngineDatabase() = default;

}  // namespace bxtest
