#include "platform/data/Connection.h"

#include <algorithm>

#include "platform/data/DataSet.h"

TCustomConnection::~TCustomConnection() {
  for (auto& c : clients_) c.dataSet->RemoveFreeNotify(this);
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
  client.AddFreeNotify(this, [this](TDataSet& gone) {
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                  [&](const Client& c) { return c.dataSet == &gone; }),
                   clients_.end());
  });
}

void TCustomConnection::UnRegisterClient(TDataSet& client) {
  auto it = std::find_if(clients_.begin(), clients_.end(),
                         [&](const Client& c) { return c.dataSet == &client; });
  if (it == clients_.end()) return;
  clients_.erase(it);
  client.RemoveFreeNotify(this);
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
