/*
 * Queues account tasks for the worker thread and applies their results on the UI thread. A
 * finished task comes in through OnCallBack, is handed over, and ends in OnTaskDone, which picks a
 * branch by the task's name, updates the device account or the account state and tells the
 * observers. Some results queue the next step: activation and sign-out lead to a status poll, a
 * successful sign-up to a login. Since these updates all happen on the UI thread, the members have
 * no lock.
 */
#include "app/login_service.h"

#include <algorithm>
#include <cwchar>

#include "app/cdatamgr.h"
#include "app/task_dispatch.h"
#include "app/thread/account_tasks.h"
#include "app/thread/activation_tasks.h"
#include "app/thread/events.h"

namespace {

// The name alone decides which class OnTaskDone casts to, with no check at run time, so a task's
// name and its class must change together.
bool Named(const OwnedTask& task, const wchar_t* name) { return std::wcscmp(task->GetTaskName(), name) == 0; }

// The members sign-up and the status poll share.
void CopyAnswer(const AccountAnswer& a, AccountState* s) {
  // Overwrites each of these fields, even with empty values. social_uid, the token and the bind
  // counts are left to the caller.
  s->status = a.status;
  s->task_id = a.task_id;
  s->product_id = a.product_id;
  s->product_name = a.product_name;
  s->expire_at_ms = a.expire_at_ms;
  s->effective_at_ms = a.effective_at_ms;
  s->auto_renew_status = a.auto_renew_status;
  s->nickname = a.nickname;
  s->avatar = a.avatar;
  s->email = a.email;
  s->social_number = a.social_number;
}

}  // namespace

void LoginService::Start() {
  // Queued ahead of the activation because the status poll that follows activation sends the
  // social_uid and task_id this task supplies.
  PostThreadTask(kWorkerMain, new HttpReadDataTask(this));
  PostThreadTask(kWorkerMain, new HttpUserActive(this, user_id_, token_, user_name_, user_passwd_));
}

void LoginService::OnCallBack(ThreadHelp::CThreadTaskBase* task) {
  ReturnTaskToUiThread(base::Location{"LoginService::OnCallBack", __FILE__, __LINE__}, this, &LoginService::OnTaskDone,
                       OwnedTask(task));
}

void LoginService::StartStatusPoll() {
  // Must live as long as the reference below, which binds to it when there is no data manager; the
  // poll then carries default values.
  const AccountState empty;
  const AccountState& state = data_ ? data_->account() : empty;
  PostThreadTask(kWorkerMain, new UserStatusTask(this, user_id_, token_, state.social_uid, state.task_id));
}

// Observers are not owned, and one added twice is told twice. Adding or removing one from inside a
// callback would invalidate the loops in OnTaskDone.
void LoginService::AddObserver(Observer* observer) { observers_.push_back(observer); }

void LoginService::RemoveObserver(Observer* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void LoginService::OnTaskDone(OwnedTask task) {
  AccountState scratch;  // stands in for the account state while there is no data manager
  AccountState& state = data_ ? data_->account() : scratch;
  auto set_token = [this](const std::string& token) {
    if (data_) data_->SetOAuthToken(token);
  };

  if (Named(task, L"UserActiveTask")) {
    auto* t = static_cast<HttpUserActive*>(task.get());
    user_id_ = t->account().user_id;
    token_ = t->account().token;
    user_name_ = t->account().user_name;
    user_passwd_ = t->account().user_passwd;
    for (Observer* o : observers_) o->OnUserActive(user_id_, token_, user_name_, user_passwd_, 0);
    // The poll reads user_id_ and token_, so they are stored first. Without a user id there is
    // nothing to poll for, though the observers have been told.
    if (user_id_ != 0) StartStatusPoll();
  } else if (Named(task, L"HttpPost")) {
    auto* t = static_cast<HttpRequestTask*>(task.get());
    // Only fills in a missing device account; one already set is kept.
    if (user_id_ == 0) {
      user_id_ = t->account().user_id;
      token_ = t->account().token;
      user_name_ = t->account().user_name;
      user_passwd_ = t->account().user_passwd;
    }
  } else if (Named(task, L"ReadDataTask")) {
    auto* t = static_cast<HttpReadDataTask*>(task.get());
    state.social_uid = t->social_uid();
    state.email = t->platform_uid();
    state.task_id = t->task_id();
    for (Observer* o : observers_) o->OnReadData();
  } else if (Named(task, L"UserSignupTask")) {
    auto* t = static_cast<HttpSiginupTask*>(task.get());
    CopyAnswer(t->answer(), &state);
    for (Observer* o : observers_) o->OnSignup(t->response(), t->answer().code);
    // The login reuses the email and password of the sign-up, and follows only on a non-empty
    // response with code 0 and an email in the answer.
    if (!t->response().empty() && t->answer().code == 0 && !t->answer().email.empty()) {
      PostThreadTask(kWorkerMain, new HttpLoginTask(this, user_id_, token_, t->email(), t->password()));
    }
  } else if (Named(task, L"UserLoginTask")) {
    auto* t = static_cast<HttpLoginTask*>(task.get());
    state.social_uid = t->answer().social_uid;
    state.email = t->email();
    state.password = t->password();
    state.task_id = t->answer().task_id;
    set_token(t->answer().oauth_token);
    for (Observer* o : observers_) o->OnLogin(t->response(), t->answer().code);
  } else if (Named(task, L"UserLogoutTask")) {
    auto* t = static_cast<HttpLogoutTask*>(task.get());
    if (t->succeeded() && t->code() == 0) {
      // Cleared before the poll is queued, because StartStatusPoll takes social_uid from this
      // state. A failed sign-out changes nothing, but its observers still hear of it.
      state.social_uid.clear();
      state.email.clear();
      state.last_status_text.clear();
      set_token("");
      StartStatusPoll();
    }
    for (Observer* o : observers_) o->OnLogout(t->response(), t->code());
  } else if (Named(task, L"UserStatusTask")) {
    auto* t = static_cast<UserStatusTask*>(task.get());
    // This and the email are copied before the answer overwrites the state, so observers can
    // compare before and after.
    const bool vip_before = data_ && data_->IsVip();
    const std::string email_before = state.email;
    // An empty response leaves the state as it was; observers then get equal values for before and
    // after.
    if (!t->response().empty()) {
      CopyAnswer(t->answer(), &state);
      state.max_bind_count = t->answer().max_bind_count;
      state.current_bind_count = t->answer().current_bind_count;
      state.last_status_text = t->response();
      set_token(t->answer().oauth_token);
      // An answer without a token counts as signed out, so later polls go without a social_uid.
      if (t->answer().oauth_token.empty()) state.social_uid.clear();
    }
    const bool vip_after = data_ && data_->IsVip();
    for (Observer* o : observers_) {
      o->OnStatus(t->answer().task_status == 1, t->response(), vip_before, vip_after, email_before, state.email);
    }
  } else if (Named(task, L"UserLoginStatusQueryTask")) {
    state.social_uid.clear();
    state.email.clear();
    state.last_status_text.clear();
    set_token("");
    StartStatusPoll();
    for (Observer* o : observers_) o->OnLoginStateInvalid(255);
  } else if (Named(task, L"AllUserInfoQueryTask")) {
    auto* t = static_cast<HttpUserInfoQueryTask*>(task.get());
    // An answer that arrives after sign-out is dropped; otherwise it would put a token back into
    // the cleared account.
    if (t->answer().code == 0 && !state.social_uid.empty()) {
      state.expire_at_ms = t->answer().expire_at_ms;
      state.effective_at_ms = t->answer().effective_at_ms;
      set_token(t->answer().oauth_token);
      state.product_name = t->answer().product_name;
      // Observers hear only of a change: going from 1 to 2 calls OnVipStatusChanged(0, 2, 1),
      // while 2 again calls nothing.
      if (t->answer().status != state.status) {
        const int32_t old_status = state.status;
        state.status = t->answer().status;
        for (Observer* o : observers_) o->OnVipStatusChanged(t->answer().code, state.status, old_status);
      }
    }
  }
  // Runs after every task, whichever branch applied, so the event follows any change of the VIP
  // state.
  if (data_) SetEventVip(data_->IsVip());
}
