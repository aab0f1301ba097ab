// What the reply policy and the session core need of the window: its line
// list, its selection, its layout and its title. The Qt window, besedka-bot
// and the tests each implement it. Every call comes from the window's thread.
#ifndef BESEDKA_WINDOW_CORE_CHAT_VIEW_H_
#define BESEDKA_WINDOW_CORE_CHAT_VIEW_H_

#include <string>
#include <vector>

class ChatView {
 public:
  virtual ~ChatView() = default;

  // The line list: rows are Windows-1251 text, shown in the order added.
  virtual void AppendRow(const std::string& row) = 0;
  virtual int RowCount() const = 0;
  virtual std::string Row(int index) const = 0;

  // The list's selected row, -1 for none. SelectRow(-1) clears the
  // selection; any other row is selected and scrolled into view.
  virtual int SelectedRow() const = 0;
  virtual void SelectRow(int index) = 0;

  // Lays the controls out again after the connected state has changed.
  virtual void Relayout() = 0;

  // The window's title, Windows-1251.
  virtual void SetTitle(const std::string& title) = 0;

  // Tells the user of a failure that the line list is not the place for
  // (the window: a message box). Windows-1251.
  virtual void ReportError(const std::string& message) = 0;
};

// A ChatView that only keeps its state; the base of besedka-bot's view and
// what tests look at.
class CLineListView : public ChatView {
 public:
  void AppendRow(const std::string& row) override { m_rows.push_back(row); }
  int RowCount() const override { return static_cast<int>(m_rows.size()); }
  std::string Row(int index) const override;
  int SelectedRow() const override { return m_selected; }
  void SelectRow(int index) override;
  void Relayout() override { ++m_relayouts; }
  void SetTitle(const std::string& title) override { m_title = title; }
  void ReportError(const std::string& message) override { m_errors.push_back(message); }

  const std::vector<std::string>& Rows() const { return m_rows; }
  const std::string& Title() const { return m_title; }
  int Relayouts() const { return m_relayouts; }
  const std::vector<std::string>& Errors() const { return m_errors; }

 private:
  std::vector<std::string> m_rows;
  int m_selected = -1;
  int m_relayouts = 0;
  std::string m_title = "Besedka";
  std::vector<std::string> m_errors;
};

#endif  // BESEDKA_WINDOW_CORE_CHAT_VIEW_H_
