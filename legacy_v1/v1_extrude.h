// What the v1 extrude builder shares with the other builders.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

// True when the value is an object whose "x", "y" and "z" are all numbers; out gets them.
bool V1ReadPointXyz(const nlohmann::json& value, double out[3]);

// Forgets the later nodes' references that V1InferSymmetricExtrude read of the nodes' loop's document; each
// loop over a document starts with it.
void V1ForgetTopoReferences();

// Whether a one-sided extrude stands for a symmetric one: later nodes' edge and plane-face points of it lie
// outside the literal span and all inside the symmetric span. The reason is written in every case.
bool V1InferSymmetricExtrude(const nlohmann::json& node, const std::string& sketchId, double n1, double n2,
                             bool contrary, std::string& reason);
