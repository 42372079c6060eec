#include "platform/data/Connection.h"

#include <algorithm>

#include "platform/data/DataSet.h"

TCustomConnection::~TCustomConnection() {
  // Data sets that refer to this connection forget it while its client list
  // is still whole (one may unregister from its notification).
  RemoveFreeNotifications();
  clients_.clear();
}

void TCustomConnection::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != opRemove) return;
  clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                [&](const Client& c) { return c.dataSet == component; }),
                 clients_.end());
}

void TCustomConnection::SetConnected(bool value) {
  if (value == GetConnected()) return;
  if (value) {
    if (BeforeConnect) BeforeConnect(*this);
    DoConnect();
    SendConnectEvent(true);
    if (AfterConnect) AfterConnect(*this);
  } else {
    if (BeforeDisconnect) BeforeDisconnect(*this);
    SendConnectEvent(false);
    DoDisconnect();
    if (AfterDisconnect) AfterDisconnect(*this);
  }
}

TDataSet& TCustomConnection::DataSets(int index) const {
  if (index < 0 || index >= DataSetCount())
    throw EListError(os::Format(u"List index out of bounds (%d)", index));
  return *clients_[size_t(index)].dataSet;
}

bool TCustomConnection::IsClient(const TDataSet& client) const {
  return std::any_of(clients_.begin(), clients_.end(),
                     [&](const Client& c) { return c.dataSet == &client; });
}

void TCustomConnection::RegisterClient(TDataSet& client, TConnectChangeEvent event) {
  for (auto& c : clients_) {
    if (c.dataSet == &client) {
      c.event = std::move(event);
      return;
    }
  }
  clients_.push_back({&client, std::move(event)});
  client.FreeNotification(this);
}

void TCustomConnection::UnRegisterClient(TDataSet& client) {
  auto it = std::find_if(clients_.begin(), clients_.end(),
                         [&](const Client& c) { return c.dataSet == &client; });
  if (it == clients_.end()) return;
  // The free notification stays: the data set may refer to this connection,
  // and removing it would stop both directions.
  clients_.erase(it);
}

void TCustomConnection::SendConnectEvent(bool connecting) {
  // A client's handler may unregister clients: walk a copy.
  std::vector<Client> clients = clients_;
  for (auto& c : clients)
    if (c.event && IsClient(*c.dataSet)) c.event(connecting);
}

bool TCustomConnection::Login(String& userName, String& password) {
  if (!OnLogin) return false;
  OnLogin(*this, userName, password);
  return true;
}
