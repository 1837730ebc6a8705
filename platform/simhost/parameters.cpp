// Parameters and relation sets of the simulated host. Parameters belong to the model (owner: the model's
// own item); names compare without case, as they do in relations. Each model has at most one relation set.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/simhost/host_api.h"

namespace simhost {

std::u16string NoCaseKey(const std::u16string& name) {
    std::u16string key = name;
    for (char16_t& c : key)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return key;
}

Parameter* ParameterList::Find(const std::u16string& name) {
    auto it = first_.find(NoCaseKey(name));
    return it == first_.end() ? nullptr : &items_[it->second];
}

void ParameterList::push_back(const Parameter& p) {
    first_.emplace(NoCaseKey(p.name), items_.size());
    items_.push_back(p);
}

// The parameters after the one gone move up a place, and a later one of the same name may come first.
void ParameterList::erase(const Parameter* p) {
    items_.erase(items_.begin() + (p - items_.data()));
    first_.clear();
    for (size_t i = 0; i < items_.size(); ++i) first_.emplace(NoCaseKey(items_[i].name), i);
}

void ParameterList::clear() {
    items_.clear();
    first_.clear();
}

bool SameNameNoCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - u'a' + u'A');
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - u'a' + u'A');
        if (x != y) return false;
    }
    return true;
}

// A name starts with a letter or '_' and holds letters, digits and '_' (non-ASCII letters included).
ProError CheckSymbolName(const std::u16string& name) {
    if (name.empty()) return PRO_TK_BAD_INPUTS;
    if (name.size() > PRO_NAME_SIZE - 1) return PRO_TK_NO_CHANGE_OR_TOO_LONG;
    for (size_t i = 0; i < name.size(); ++i) {
        char16_t c = name[i];
        bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c >= 0x80;
        bool digit = c >= u'0' && c <= u'9';
        if (!(letter || (digit && i > 0))) return PRO_TK_INVALID_NAME;
    }
    return PRO_TK_NO_ERROR;
}

Parameter* FindParameter(Model& m, const std::u16string& name) {
    ++TheSession().lookupsExamined;
    return m.params.Find(name);
}

// The template's parameters: two the user fills in and one the host keeps, locked.
void AddTemplateParameters(Model& m) {
    Parameter description;
    description.name = u"DESCRIPTION";
    description.type = PRO_PARAM_STRING;
    Parameter modeledBy = description;
    modeledBy.name = u"MODELED_BY";
    Parameter units;
    units.name = u"MODEL_UNITS";
    units.type = PRO_PARAM_STRING;
    units.s = Wide(m.unit);
    units.lock = 2;
    units.system = true;
    units.description = u"length unit of the model";
    m.params.clear();
    for (const Parameter* p : {&description, &modeledBy, &units}) m.params.push_back(*p);
}

namespace {

// The model whose own item owns parameters and relation sets.
Model* OwnerModel(const ProModelitem* item) {
    if (!item) return nullptr;
    Model* m = ToModel(item->owner);
    if (!m || item->type != m->type) return nullptr;
    return m;
}

Parameter* ParameterOf(ProParameter* param, Model** model = nullptr) {
    if (!param) return nullptr;
    Model* m = OwnerModel(&param->owner);
    if (!m) return nullptr;
    if (model) *model = m;
    return FindParameter(*m, WideOf(param->id));
}

bool ValueOf(const ProParamvalue* value, Parameter& p) {
    if (!value) return false;
    switch (value->type) {
        case PRO_PARAM_DOUBLE: p.d = value->value.d_val; break;
        case PRO_PARAM_INTEGER: p.i = value->value.i_val; break;
        case PRO_PARAM_BOOLEAN: p.i = value->value.l_val != 0 ? 1 : 0; break;
        case PRO_PARAM_STRING: {
            const ProCharType* s = value->value.s_val;
            size_t n = 0;
            while (n < PRO_LINE_SIZE - 1 && s[n]) ++n;
            p.s.assign(s, s + n);
            break;
        }
        default: return false;
    }
    p.type = value->type;
    return true;
}

void FillValue(const Parameter& p, ProParamvalue* value) {
    *value = ProParamvalue{};
    value->type = p.type;
    switch (p.type) {
        case PRO_PARAM_DOUBLE: value->value.d_val = p.d; break;
        case PRO_PARAM_INTEGER: value->value.i_val = p.i; break;
        case PRO_PARAM_BOOLEAN: value->value.l_val = static_cast<short>(p.i); break;
        default: CopyWide(p.s, value->value.s_val, PRO_LINE_SIZE); break;
    }
}

void FillHandle(const ProModelitem& owner, const std::u16string& name, ProParameter* param) {
    param->owner = owner;
    CopyWide(name, param->id, PRO_NAME_SIZE);
}

Model* RelsetModel(ProRelset* relset) {
    if (!relset) return nullptr;
    Model* m = OwnerModel(&relset->owner);
    return m && m->hasRelset ? m : nullptr;
}

void FillRelset(Model& m, ProRelset* relset) {
    relset->owner = ProModelitem{m.type, -1, ToMdl(&m)};
    relset->id = 0;
}

}  // namespace

namespace tk {

// Units are taken as given and kept; no conversion.
ProError ProParameterWithUnitsCreate(ProModelitem* owner, const ProCharType* name, ProParamvalue* value,
                                     ProUnititem* units, ProParameter* param) {
    Model* m = OwnerModel(owner);
    if (!m || !name || !value || !param) return PRO_TK_BAD_INPUTS;
    std::u16string n = name;
    ProError st = CheckSymbolName(n);
    if (st != PRO_TK_NO_ERROR) return st;
    if (FindParameter(*m, n) || FindDimensionBySymbol(*m, n)) return PRO_TK_E_FOUND;
    Parameter p;
    p.name = n;
    if (!ValueOf(value, p)) return PRO_TK_BAD_INPUTS;
    if (units) p.units = units->name;
    m->params.push_back(p);
    m->modified = true;
    FillHandle(*owner, n, param);
    return PRO_TK_NO_ERROR;
}

ProError ProParameterInit(ProModelitem* owner, const ProCharType* name, ProParameter* param) {
    Model* m = OwnerModel(owner);
    if (!m || !name || !param) return PRO_TK_BAD_INPUTS;
    Parameter* p = FindParameter(*m, name);
    if (!p) return PRO_TK_E_NOT_FOUND;
    FillHandle(*owner, p->name, param);
    return PRO_TK_NO_ERROR;
}

ProError ProParameterLockstatusGet(ProParameter* param, int* status) {
    Parameter* p = ParameterOf(param);
    if (!p || !status) return p ? PRO_TK_BAD_INPUTS : PRO_TK_E_NOT_FOUND;
    *status = p->lock;
    return PRO_TK_NO_ERROR;
}

// The host's own parameters keep their lock.
ProError ProParameterLockstatusSet(ProParameter* param, int status) {
    Model* m = nullptr;
    Parameter* p = ParameterOf(param, &m);
    if (!p) return PRO_TK_E_NOT_FOUND;
    if (status < 0 || status > 2) return PRO_TK_BAD_INPUTS;
    if (p->system) return PRO_TK_BAD_CONTEXT;
    p->lock = status;
    m->modified = true;
    return PRO_TK_NO_ERROR;
}

// A locked parameter refuses a new value; a user parameter may change its type, the host's may not.
ProError ProParameterValueWithUnitsSet(ProParameter* param, ProParamvalue* value, ProUnititem* units) {
    Model* m = nullptr;
    Parameter* p = ParameterOf(param, &m);
    if (!p) return PRO_TK_E_NOT_FOUND;
    if (!value) return PRO_TK_BAD_INPUTS;
    if (p->lock != 0) return PRO_TK_BAD_CONTEXT;
    if (p->system && value->type != p->type) return PRO_TK_BAD_CONTEXT;
    Parameter next = *p;
    if (!ValueOf(value, next)) return PRO_TK_BAD_INPUTS;
    if (units) next.units = units->name;
    *p = next;
    m->modified = true;
    return PRO_TK_NO_ERROR;
}

ProError ProParameterValueWithUnitsGet(ProParameter* param, ProParamvalue* value, ProUnititem* units) {
    Parameter* p = ParameterOf(param);
    if (!p) return PRO_TK_E_NOT_FOUND;
    if (!value) return PRO_TK_BAD_INPUTS;
    FillValue(*p, value);
    if (units) {
        units->owner = param->owner.owner;
        CopyWide(p->units, units->name, PRO_NAME_SIZE);
    }
    return PRO_TK_NO_ERROR;
}

// Descriptions hold up to 255 characters; a longer one is refused whole rather than cut.
ProError ProParameterDescriptionSet(ProParameter* param, const ProCharType* description) {
    Model* m = nullptr;
    Parameter* p = ParameterOf(param, &m);
    if (!p) return PRO_TK_E_NOT_FOUND;
    if (!description) return PRO_TK_BAD_INPUTS;
    std::u16string d = description;
    if (d.size() > PRO_COMMENT_SIZE - 1) return PRO_TK_NO_CHANGE_OR_TOO_LONG;
    p->description = d;
    m->modified = true;
    return PRO_TK_NO_ERROR;
}

ProError ProParameterDescriptionGet(ProParameter* param, ProCharType* description) {
    Parameter* p = ParameterOf(param);
    if (!p) return PRO_TK_E_NOT_FOUND;
    if (!description) return PRO_TK_BAD_INPUTS;
    CopyWide(p->description, description, PRO_COMMENT_SIZE);
    return PRO_TK_NO_ERROR;
}

ProError ProParameterDelete(ProParameter* param) {
    Model* m = nullptr;
    Parameter* p = ParameterOf(param, &m);
    if (!p) return PRO_TK_E_NOT_FOUND;
    if (p->system) return PRO_TK_BAD_CONTEXT;
    m->params.erase(p);
    m->modified = true;
    return PRO_TK_NO_ERROR;
}

// A model has at most one relation set: a second one is refused (-5).
ProError ProRelsetCreate(ProModelitem* item, ProRelset* relset) {
    Model* m = OwnerModel(item);
    if (!m || !relset) return PRO_TK_BAD_INPUTS;
    if (m->hasRelset) return PRO_TK_E_FOUND;
    m->hasRelset = true;
    m->relations.clear();
    m->modified = true;
    FillRelset(*m, relset);
    return PRO_TK_NO_ERROR;
}

ProError ProSolidRelsetVisit(ProSolid solid, ProSolidRelsetVisitAction action, ProAppData data) {
    Model* m = ToModel(solid);
    if (!m || !action) return PRO_TK_BAD_INPUTS;
    if (!m->hasRelset) return PRO_TK_E_NOT_FOUND;
    ProRelset r;
    FillRelset(*m, &r);
    ProError st = action(&r, data);
    return st;
}

ProError ProModelitemToRelset(ProModelitem* item, ProRelset* relset) {
    Model* m = OwnerModel(item);
    if (!m || !relset) return PRO_TK_BAD_INPUTS;
    if (!m->hasRelset) return PRO_TK_E_NOT_FOUND;
    FillRelset(*m, relset);
    return PRO_TK_NO_ERROR;
}

// The set receives exactly these lines. A line the relation language cannot read refuses the whole set (-3)
// and the set keeps what it held; names are resolved only when the relations run.
ProError ProRelsetRelationsSet(ProRelset* relset, ProCharType** lines, int count) {
    Model* m = RelsetModel(relset);
    if (!m) return PRO_TK_BAD_INPUTS;
    if (count < 0 || (count > 0 && !lines)) return PRO_TK_BAD_INPUTS;
    std::vector<std::u16string> next;
    for (int i = 0; i < count; ++i) {
        if (!lines[i]) return PRO_TK_BAD_INPUTS;
        next.push_back(lines[i]);
    }
    std::string error;
    if (!CheckRelations(next, error)) {
        m->relationError = error;
        return PRO_TK_BAD_INPUTS;
    }
    m->relations = next;
    m->relationError.clear();
    m->modified = true;
    return PRO_TK_NO_ERROR;
}

// The lines are appended to the caller's array (made with ProArrayAlloc, or null for a new one); each line is
// the host's, freed with the array by ProWstringproarrayFree.
ProError ProRelsetRelationsGet(ProRelset* relset, ProCharType*** lines) {
    Model* m = RelsetModel(relset);
    if (!m || !lines) return PRO_TK_BAD_INPUTS;
    if (!*lines) *lines = static_cast<ProCharType**>(NewArray(0, sizeof(ProCharType*), nullptr));
    for (const std::u16string& l : m->relations) {
        ProCharType* copy = static_cast<ProCharType*>(std::calloc(l.size() + 1, sizeof(ProCharType)));
        std::copy(l.begin(), l.end(), copy);
        ProError st = tk::ProArrayObjectAdd(reinterpret_cast<ProArray*>(lines), PRO_VALUE_UNUSED, 1, &copy);
        if (st != PRO_TK_NO_ERROR) {
            std::free(copy);
            return st;
        }
    }
    return PRO_TK_NO_ERROR;
}

// Runs the relations now (parameters and dimensions take their values); the geometry follows at the next
// regeneration.
ProError ProRelsetRegenerate(ProRelset* relset) {
    Model* m = RelsetModel(relset);
    if (!m) return PRO_TK_BAD_INPUTS;
    std::string error, refusal;
    bool ok = false;
    // The relations of a model from outside run within its bound, as its regenerations do.
    if (!RunBoundedForModel(
            *m, [&] { ok = RunRelations(*m, error); }, refusal)) {
        std::fprintf(stderr, "simulated host: evaluation refused: %s: %s\n", Utf8(m->name).c_str(), refusal.c_str());
        return PRO_TK_GENERAL_ERROR;
    }
    m->relationError = error;
    return ok ? PRO_TK_NO_ERROR : PRO_TK_GENERAL_ERROR;
}

}  // namespace tk
}  // namespace simhost
