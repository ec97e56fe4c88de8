#include "formats/xmp/xml_parse.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <climits>

#include "base/logging.h"

namespace pixform {
namespace xml {
namespace {

struct RefusalState {
  bool saw_dtd = false;
};

// Any document type declaration stops the parser before one entity is
// declared, so none can be expanded later either.
void RefuseInternalSubset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  static_cast<RefusalState*>(ctxt->_private)->saw_dtd = true;
  xmlStopParser(ctxt);
}

void RefuseEntityDecl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
  xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  static_cast<RefusalState*>(ctxt->_private)->saw_dtd = true;
  xmlStopParser(ctxt);
}

}  // namespace

xmlDocPtr ParseXmlDocument(std::string_view text, bool huge) {
  if (text.size() > static_cast<size_t>(INT_MAX)) return nullptr;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) return nullptr;
  RefusalState state;
  ctxt->_private = &state;
  ctxt->sax->internalSubset = RefuseInternalSubset;
  ctxt->sax->entityDecl = RefuseEntityDecl;
  // No external subset or entity is ever resolved (the loader is
  // process-wide and shared with other users of libxml2, so it is left alone).
  ctxt->sax->externalSubset = nullptr;
  ctxt->sax->resolveEntity = nullptr;
  int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  if (huge) options |= XML_PARSE_HUGE;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), nullptr,
                                    nullptr, options);
  const bool well_formed = ctxt->wellFormed != 0;
  xmlFreeParserCtxt(ctxt);
  if (doc != nullptr &&
      (state.saw_dtd || !well_formed || doc->intSubset != nullptr || doc->extSubset != nullptr)) {
    xmlFreeDoc(doc);
    doc = nullptr;
  }
  if (state.saw_dtd) LOG(WARNING) << "XML with a document type declaration was refused";
  return doc;
}

}  // namespace xml
}  // namespace pixform
