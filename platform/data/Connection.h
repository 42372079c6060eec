// `TCustomConnection`: the base of a database connection component.
//
// `SetConnected(true)` runs BeforeConnect, `DoConnect`, tells the registered
// clients, then AfterConnect; `SetConnected(false)` runs BeforeDisconnect,
// tells the clients, `DoDisconnect`, then AfterDisconnect. Nothing happens
// when the connection is already in the state asked for. `DoConnect` and
// `DoDisconnect` are separate from `SetConnected` so a derived connection can
// connect for a moment without firing the events.
//
// A connection is a component, usually owned by a data module. Data sets
// register as clients while they use the connection; through the
// component's free notification a client that is destroyed while registered
// is dropped from the list, and a data set that refers to its connection
// learns when the connection goes. Unregistering keeps that notification
// (the data set may still refer to the connection): a data set that drops
// its connection removes it itself, after unregistering.
#pragma once

#include <functional>
#include <vector>

#include "platform/data/Collections.h"
#include "platform/os/Components.h"

class TDataSet;

using TConnectionNotifyEvent = std::function<void(class TCustomConnection&)>;
using TLoginEvent = std::function<void(TCustomConnection&, String& userName, String& password)>;
// A client's connect event: true after connecting, false before disconnecting.
using TConnectChangeEvent = std::function<void(bool connecting)>;

class TCustomConnection : public TComponent {
 public:
  explicit TCustomConnection(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TCustomConnection() override;

  bool Connected() const { return GetConnected(); }
  void SetConnected(bool value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }

  // Registered clients that are data sets, in registration order.
  int DataSetCount() const { return int(clients_.size()); }
  TDataSet& DataSets(int index) const;
  virtual void RegisterClient(TDataSet& client, TConnectChangeEvent event = {});
  virtual void UnRegisterClient(TDataSet& client);
  bool IsClient(const TDataSet& client) const;

  // Whether the application wants to be asked for a user name and password;
  // a derived connection calls `Login` when it needs them.
  bool LoginPrompt() const { return loginPrompt_; }
  void SetLoginPrompt(bool value) { loginPrompt_ = value; }
  TLoginEvent OnLogin;

  TConnectionNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

 protected:
  virtual void DoConnect() {}
  virtual void DoDisconnect() {}
  virtual bool GetConnected() const = 0;
  void Notification(TComponent* component, TOperation operation) override;
  void SendConnectEvent(bool connecting);
  // Runs OnLogin (when assigned) with the given defaults; false without a
  // handler.
  bool Login(String& userName, String& password);

 private:
  struct Client {
    TDataSet* dataSet;
    TConnectChangeEvent event;
  };
  std::vector<Client> clients_;
  bool loginPrompt_ = false;
};
