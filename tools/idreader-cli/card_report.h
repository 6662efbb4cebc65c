#pragma once

// A card read, decoded for people (lines of text) and for scripts (the JSON "card" member).

#include "report.h"

#include <string>

// Decodes the blocks and adds them to outcome: text lines and the "card" JSON member.
void AddCard(Outcome& outcome, const unsigned char* text, unsigned textLength, const unsigned char* photo,
             unsigned photoLength);

// The "card" JSON object alone: the decoded fields and both blocks in base64.
std::string CardJson(const unsigned char* text, unsigned textLength, const unsigned char* photo, unsigned photoLength);

// The card in one line for people: the kind of card, then "; label: value" for each field.
std::string CardLine(const unsigned char* text, unsigned textLength);
