// The rewrite passes of a v1 part document, each changing the document in place. A pass that meets a value of
// the wrong JSON type leaves the node it was rewriting as it was, notes it in the log and the report
// ("passNotes") and goes on with the next node; no pass throws.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

void V1PassNormaliseCenterKeys(nlohmann::json& document);
void V1PassMergeCoCircularArcs(nlohmann::json& document);
void V1PassRotateAxisFromMarker(nlohmann::json& document);
void V1PassCloseRotateSections(nlohmann::json& document);
void V1PassBooleanChainToExtrude(nlohmann::json& document);
void V1PassExpandPartialMirror(nlohmann::json& document);
void V1PassLoftToCone(nlohmann::json& document);
void V1PassSplitTouchingLoops(nlohmann::json& document);
// How many nodes the split pass has read to find the sketches of the extrudes and count their users.
std::size_t V1SplitPassNodesRead();
void V1PassDedupNodeNames(nlohmann::json& document);

// True with the coordinates when the value is an object whose "x" and "y" are numbers, or an array whose
// first two elements are numbers.
bool V1ReadPointXY(const nlohmann::json& value, double* x, double* y);

// The position of the first object of "sequences" whose "id" is id, or -1.
int V1FindNodeIndexById(const nlohmann::json& sequences, const std::string& id);

// Elements of "sequences" (not id itself nor one of the excluded) whose JSON text names "id" in quotes.
int V1CountIdReferences(const nlohmann::json& sequences, const std::string& id,
                        const std::vector<std::string>& excluded);

// Runs step on the document; when it throws a JSON error, the document's "sequences" goes back to what it was
// before the step, the note is logged and recorded, and false is returned.
bool V1GuardedRewrite(nlohmann::json& document, const char* pass, const std::string& nodeId,
                      const std::function<void()>& step);
// The same for a step that only reads the document: there is nothing to put back.
bool V1GuardedRead(const char* pass, const std::string& nodeId, const std::function<void()>& step);
// The same for a step that changes one node only: the node goes back to what it was.
bool V1GuardedNodeRewrite(nlohmann::json& node, const char* pass, const std::function<void()>& step);

// "id" of a node when it is a string, else "".
std::string V1NodeIdOf(const nlohmann::json& node);
