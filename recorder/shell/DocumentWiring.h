#pragma once
// Attaches document import to the main window: the import command "导入文档" (which shows
// "清空文档" while the section holds pages), its chooser panel and import window, and the way
// document pages are shown on a section.
namespace trv::wb {
class TWhiteboard;
}

namespace trv::shell {

class TmainForm;

void WireDocumentImport(TmainForm& form, wb::TWhiteboard& board);

}  // namespace trv::shell
