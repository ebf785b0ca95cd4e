// Master data handlers: levels, groups, subjects, programmes and rooms.
#pragma once

namespace web {
// Declares the request handlers for five kinds of record, with a list, create, update and delete
// function for each. They take the context by reference, so a forward declaration is enough here,
// while a source that uses its members needs the full class.
class Context;
}

void getLevelList(web::Context& c);
void createLevel(web::Context& c);
void updateLevel(web::Context& c);
void deleteLevel(web::Context& c);

void getGroupList(web::Context& c);
void createGroup(web::Context& c);
void updateGroup(web::Context& c);
void deleteGroup(web::Context& c);

void getMapelList(web::Context& c);
void createMapel(web::Context& c);
void updateMapel(web::Context& c);
void deleteMapel(web::Context& c);

void getProgramList(web::Context& c);
void createProgram(web::Context& c);
void updateProgram(web::Context& c);
void deleteProgram(web::Context& c);

void getRuangList(web::Context& c);
void createRuang(web::Context& c);
void updateRuang(web::Context& c);
void deleteRuang(web::Context& c);
